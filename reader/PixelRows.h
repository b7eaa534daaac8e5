// Rows of the pixel file in the file's own order (red, green, blue), for programs that want
// pixels rather than the host's blue, green, red rows: any run of rows, straight into the
// caller's memory. What a short file no longer supplies reads as zeros, as the host shows it.
// The file is opened as the decode opens it, so writers are shut out while the reader lives.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>

namespace reader {

class RgbRowReader {
public:
    // Unusable (false) when the size has no rows of a readable width or the file cannot be
    // opened; the caller has inspected the pair first and knows which.
    RgbRowReader(const char* path, std::int32_t width, std::int32_t height);
    explicit operator bool() const { return usable_; }

    std::size_t rowBytes() const { return rowBytes_; }
    // Rows [first, first + count) into `into`, which holds count * rowBytes() bytes. False for
    // rows outside the image. Each thread needs its own reader.
    bool readRows(std::int32_t first, std::int32_t count, std::uint8_t* into);
    // Any span of the image's bytes, for rows too wide to read whole. False past the image.
    bool readBytes(std::uint64_t offset, std::size_t count, std::uint8_t* into);

private:
    platform::PixelFile file_;
    std::int32_t height_ = 0;
    std::size_t rowBytes_ = 0;
    bool usable_ = false;
};

}  // namespace reader

#include "RowDecoder.h"

#include "SwapRedBlue.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reader {

namespace {

std::size_t readFully(platform::PixelFile& file, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = file.read(into + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace

std::optional<std::size_t> rowBytesFor(std::int32_t width) {
    if (width < 0 || width > std::numeric_limits<std::int32_t>::max() / 3) return std::nullopt;
    return static_cast<std::size_t>(width) * 3;
}

DecodeStatus decodePixelFile(const char* path, std::int32_t width, std::int32_t height,
                             RowConsumer& consumer) {
    const std::optional<std::size_t> rowBytes = rowBytesFor(width);
    if (!rowBytes) return DecodeStatus::badWidth;
    platform::ZeroedBlock buffer(std::max(*rowBytes, kRowBufferMinimum));
    if (!buffer) return DecodeStatus::noMemory;
    platform::PixelFile file(path);
    if (!file) return DecodeStatus::noPixelFile;

    const SwapKernel swapRedBlue = bestSwapKernel();
    std::uint8_t* row = buffer.data();
    bool fileHasMore = true;
    for (std::int32_t r = 0; r < height; ++r) {
        std::size_t got = fileHasMore ? readFully(file, row, *rowBytes) : 0;
        if (got < *rowBytes) {
            fileHasMore = false;
            std::memset(row + got, 0, *rowBytes - got);
        }
        swapRedBlue(row, static_cast<std::size_t>(width));
        if (!consumer.takeRow(r, width - 1, row)) break;
    }
    return DecodeStatus::delivered;
}

const char* describe(DecodeStatus status) {
    switch (status) {
    case DecodeStatus::delivered: return "ok";
    case DecodeStatus::badWidth: return "width is negative or too large for a row";
    case DecodeStatus::noMemory: return "not enough memory for one row";
    case DecodeStatus::noPixelFile: return "no pixel file";
    }
    return "unknown";
}

}  // namespace reader

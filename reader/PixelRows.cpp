#include "PixelRows.h"

#include "RowDecoder.h"

#include <cstring>

namespace reader {

RgbRowReader::RgbRowReader(const char* path, std::int32_t width, std::int32_t height)
    : file_(path), height_(height) {
    const auto bytes = rowBytesFor(width);
    if (!bytes || width == 0 || height <= 0 || !file_) return;
    rowBytes_ = *bytes;
    usable_ = true;
}

bool RgbRowReader::readRows(std::int32_t first, std::int32_t count, std::uint8_t* into) {
    if (!usable_ || first < 0 || count < 0 || count > height_ - first) return false;
    const std::uint64_t total = std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(count);
    if (total > SIZE_MAX) return false;
    if (total == 0) return true;
    const std::uint64_t offset = std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(first);
    std::size_t got = 0;
    while (got < total) {
        const std::size_t n = file_.readAt(offset + got, into + got, static_cast<std::size_t>(total) - got);
        if (n == 0) break;
        got += n;
    }
    std::memset(into + got, 0, static_cast<std::size_t>(total) - got);
    return true;
}

}  // namespace reader

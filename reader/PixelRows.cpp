/*
 * Reads runs of rows or byte spans of the pixel file straight into the caller's memory. Row
 * requests become byte offsets and go through the same positioned read loop, which zero-fills
 * whatever the file no longer supplies. Both refuse to work unless the constructor accepted the
 * size and opened the file.
 */
#include "PixelRows.h"

#include "RowDecoder.h"

#include <cstring>

namespace reader {

RgbRowReader::RgbRowReader(const char* path, std::int32_t width, std::int32_t height) : file_(path), height_(height) {
    const auto bytes = rowBytesFor(width);
    if (!bytes || width == 0 || height <= 0 || !file_) return;
    rowBytes_ = *bytes;
    usable_ = true;
}

bool RgbRowReader::readRows(std::int32_t first, std::int32_t count, std::uint8_t* into) {
    // Subtracting from height_ avoids overflow in first + count: with 10 rows and first 8, a count
    // of 3 exceeds 2 and is refused.
    if (!usable_ || first < 0 || count < 0 || count > height_ - first) return false;
    const std::uint64_t total = std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(count);
    if (total > SIZE_MAX) return false;
    return readBytes(std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(first), static_cast<std::size_t>(total),
                     into);
}

bool RgbRowReader::readBytes(std::uint64_t offset, std::size_t count, std::uint8_t* into) {
    const std::uint64_t imageBytes = std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(height_);
    if (!usable_ || offset > imageBytes || count > imageBytes - offset) return false;
    if (count == 0) return true;
    std::size_t got = 0;
    while (got < count) {
        const std::size_t n = file_.readAt(offset + got, into + got, count - got);
        if (n == 0) break;
        got += n;
    }
    if (got < count) std::memset(into + got, 0, count - got);
    return true;
}

}  // namespace reader

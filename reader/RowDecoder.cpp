/*
 * Checks row sizes, refills the decoder's read block and forwards decodes to decodePixelFileInto.
 * Short reads are repeated until the block is full, so it comes up short only once a read returns
 * nothing, which counts as the file's end.
 */
#include "RowDecoder.h"

#include "DecodeRows.h"

#include <limits>

namespace reader {

namespace detail {

std::size_t readFully(platform::PixelFile& file, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = file.read(into + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

bool PixelBlocks::refill() {
    if (fileEnded_) return false;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes_, unrequested_));
    std::size_t got = readFully(file_, block_, wanted);
    unrequested_ -= wanted;
    if (got < wanted) {
        fileEnded_ = true;
        // Rounds up to whole pixels: 7 bytes become 9, the last two zero, so a cut pixel keeps the
        // bytes it has.
        const std::size_t whole = (got + 2) / 3 * 3;
        std::memset(block_ + got, 0, whole - got);
        got = whole;
    }
    taken = 0;
    held = got;
    return held > 0;
}

}  // namespace detail

std::optional<std::size_t> rowBytesFor(std::int32_t width) {
    // Dividing the limit keeps the test itself from overflowing: 715827882 pixels still pass, at
    // 2147483646 bytes. Zero width gives 0, not empty.
    if (width < 0 || width > std::numeric_limits<std::int32_t>::max() / 3) return std::nullopt;
    return static_cast<std::size_t>(width) * 3;
}

DecodeStatus decodePixelFile(const char* path, std::int32_t width, std::int32_t height, RowConsumer& consumer) {
    return decodePixelFileInto(path, width, height, consumer);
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

// The pixel file has no header: `height` rows of `width` * 3 bytes, red, green, blue, from byte
// 0 on, nothing between rows. Bytes past the last row are never read. Rows go out one at a
// time in blue, green, red order, all from one buffer that is reused for every row. The file is
// read in large blocks, so narrow rows cost no read each, and every row is exchanged on its way
// from the block into the row buffer; rows of half a block or more are read one at a time
// straight into the row buffer and exchanged there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace reader {

class RowConsumer {
public:
    virtual ~RowConsumer() = default;
    // `pixels` holds (lastColumn + 1) * 3 bytes and is overwritten by the next row.
    // Returning false ends the decode early; the host's callback always goes on.
    virtual bool takeRow(std::int32_t row, std::int32_t lastColumn, std::uint8_t* pixels) = 0;
};

enum class DecodeStatus {
    delivered,    // every row went out (or the consumer stopped it)
    badWidth,     // negative, or width * 3 does not fit a signed 32-bit count
    noMemory,     // the row buffer cannot be had
    noPixelFile,  // the pixel file cannot be opened for reading with writers shut out
};

// Bytes in one row of `width` pixels, or empty when such a row cannot exist.
std::optional<std::size_t> rowBytesFor(std::int32_t width);

// The row buffer is at least this large: the size the host's readers have always used, which
// holds a row of 33366 pixels. Wider rows get a buffer of their own size.
constexpr std::size_t kRowBufferMinimum = 100100;

// The read block: a multiple of 3, so blocks hold whole pixels and only the file's end can cut
// one; small enough to stay in a core's 512 KiB L2 cache while its rows are exchanged out of
// it, large enough that a read per block costs little. Images smaller than this get a block
// of their own size.
constexpr std::size_t kReadBlockBytes = 3 * 128 * 1024;

// Rows that the file no longer supplies (a short file) go out with those bytes zero.
DecodeStatus decodePixelFile(const char* path, std::int32_t width, std::int32_t height, RowConsumer& consumer);

const char* describe(DecodeStatus status);

}  // namespace reader

// TIFF's LZW: codes of 9 to 12 bits, most significant bit first, Clear (256) and EndOfInformation
// (257), and the code width growing one code early (at 511, 1023 and 2047 entries), as libtiff
// and every reader after it expect. A strip may be cut into pieces encoded on their own and
// joined bit to bit: each piece starts with an empty table and leaves one behind, so no piece
// needs another's history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictures {

class LzwEncoder {
public:
    LzwEncoder();

    // Appends the codes for `bytes` to `out`, left-aligned in whole bytes, the last one padded
    // with zeros; returns how many bits are codes. `startsStrip` puts a Clear first; `endsStrip`
    // ends with EndOfInformation, else with a Clear so the next piece starts a fresh table.
    std::uint64_t encode(const std::uint8_t* bytes, std::size_t count, bool startsStrip, bool endsStrip,
                         std::vector<std::uint8_t>& out);

    // The most bytes `count` bytes can encode to: every code stands for one byte or more, at
    // most 12 bits each, with a Clear at least every 3838 codes.
    static std::uint64_t bound(std::uint64_t count) { return count / 2 * 3 + count / 2048 + 16; }

private:
    void resetTable();
    std::uint16_t find(std::uint32_t key, std::size_t& at) const;

    // Open addressing over (prefix code, next byte); an entry is live only when its generation is
    // the table's, so a reset costs nothing until the generations wrap.
    static constexpr std::size_t kSlots = 1 << 13;
    std::vector<std::uint32_t> keys_;
    std::vector<std::uint16_t> codes_;
    std::uint32_t generation_ = 0;
};

// Joins pieces of codes that end part-way into a byte.
class BitJoiner {
public:
    void append(const std::uint8_t* bits, std::uint64_t bitCount, std::vector<std::uint8_t>& out);
    // Pads the last part-byte with zeros.
    void finish(std::vector<std::uint8_t>& out);

private:
    std::uint32_t carry_ = 0;  // right-aligned
    unsigned carryBits_ = 0;
};

}  // namespace pictures

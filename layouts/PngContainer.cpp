/*
 * Builds the opening of a PNG in a byte vector and frames chunks for it. beginChunk reserves the
 * length and type, the caller appends data straight to the vector, and sealChunk fills in the
 * length and adds the CRC; appendChunk does all three for data already in hand. startOfFile uses
 * them to write the chunks that must come before the image data.
 */
#include "PngContainer.h"

#include <array>

namespace layouts::png {

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Eight tables, so the CRC takes eight bytes a step (slicing by eight).
constexpr CrcTables makeCrcTables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // One step per bit, lowest first: n = 128 shifts down to 1 in seven steps, and the eighth
        // gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    // Table s holds the effect of a byte that has s more bytes after it in the same step.
    for (std::size_t s = 1; s < 8; ++s)
        for (std::size_t n = 0; n < 256; ++n) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables kCrcTables = makeCrcTables();

}  // namespace

std::uint32_t crc32(std::uint32_t running, const std::uint8_t* bytes, std::size_t count) {
    const CrcTables& t = kCrcTables;
    // Undoes the complement of the last result, so a CRC can go on over split data; a running
    // value of 0 starts from all ones.
    std::uint32_t c = ~running;
    for (; count >= 8; count -= 8, bytes += 8) {
        const std::uint32_t low = c ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                       std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
        // The first byte has seven after it, hence table 7; the last has none, hence table 0.
        c = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^ t[3][bytes[4]] ^
            t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    }
    for (; count > 0; --count, ++bytes) c = t[0][(c ^ *bytes) & 0xFF] ^ (c >> 8);
    return ~c;
}

// Returns an offset, not a pointer, since the vector may move as data is appended. The length
// stays zero until sealChunk.
std::size_t beginChunk(std::vector<std::uint8_t>& out, const char (&type)[5]) {
    const std::size_t begun = out.size();
    out.resize(begun + 8);
    for (int i = 0; i < 4; ++i) out[begun + 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(type[i]);
    return begun;
}

void sealChunk(std::vector<std::uint8_t>& out, std::size_t begun) {
    const std::size_t dataBytes = out.size() - begun - 8;
    putBigEndian32(out.data() + begun, static_cast<std::uint32_t>(dataBytes));
    // The CRC covers type and data but not the length, so IHDR's 13 bytes are summed as 17.
    const std::uint32_t crc = crc32(0, out.data() + begun + 4, dataBytes + 4);
    out.resize(out.size() + 4);
    putBigEndian32(out.data() + out.size() - 4, crc);
}

// The data must lie outside the output vector, which may reallocate while growing.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::uint32_t count) {
    const std::size_t begun = beginChunk(out, type);
    out.insert(out.end(), data, data + count);
    sealChunk(out, begun);
}

std::vector<std::uint8_t> startOfFile(std::uint32_t width, std::uint32_t height,
                                      const std::vector<std::uint8_t>& deflatedProfile) {
    std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
    std::uint8_t header[13] = {};
    putBigEndian32(header, width);
    putBigEndian32(header + 4, height);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // colour type: RGB
    // Compression, filter method and interlace stay 0: deflate, adaptive filters, none.
    appendChunk(out, "IHDR", header, sizeof header);
    // Exactly one colour chunk is written: sRGB without a profile, iCCP with one.
    if (deflatedProfile.empty()) {
        const std::uint8_t perceptual = 0;
        appendChunk(out, "sRGB", &perceptual, 1);
    } else {
        // The profile's name (1 to 79 Latin-1 bytes), its terminating zero, compression method 0 (zlib).
        static const char kName[] = "ICC profile";
        const std::size_t begun = beginChunk(out, "iCCP");
        out.insert(out.end(), kName, kName + sizeof kName);
        out.push_back(0);
        out.insert(out.end(), deflatedProfile.begin(), deflatedProfile.end());
        sealChunk(out, begun);
    }
    return out;
}

}  // namespace layouts::png

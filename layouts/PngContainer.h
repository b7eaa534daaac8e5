// The PNG container: the signature, chunks of length, type, data and CRC-32, the IHDR for 8-bit
// RGB without interlacing and the colour space's chunk. The zlib streams are made elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace layouts::png {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest chunk data a PNG allows.
constexpr std::uint32_t kMaxChunkBytes = 0x7FFFFFFF;

// CRC-32 as PNG and zlib define it; pass 0 to begin, the last result to go on.
std::uint32_t crc32(std::uint32_t running, const std::uint8_t* bytes, std::size_t count);

inline void putBigEndian32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A whole chunk appended to `out`: length, type, data, CRC over type and data.
void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data, std::uint32_t count);

// Room for a chunk's length and type before data the caller appends to `out`; sealChunk()
// fills them in and adds the CRC. Lets a chunk be built in place, with no copy of its data.
std::size_t beginChunk(std::vector<std::uint8_t>& out, const char (&type)[5]);
void sealChunk(std::vector<std::uint8_t>& out, std::size_t begun);

// Signature and IHDR for 8-bit RGB, no interlace; width and height from 1 to 2^31 - 1. Then the
// pixels' colour space, before IDAT as PNG requires: sRGB, rendering intent 0 (perceptual, as
// libpng and ImageMagick write it), or when `deflatedProfile` is given (the zlib stream of an ICC
// profile) an iCCP with it instead, since a PNG may have only one of them.
std::vector<std::uint8_t> startOfFile(std::uint32_t width, std::uint32_t height,
                                      const std::vector<std::uint8_t>& deflatedProfile = {});

}  // namespace layouts::png

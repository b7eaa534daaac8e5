// An ICC profile as convert embeds it: the bytes of a file the user names, checked as far as a
// reader of the output needs (the header's signature, size and data colour space) and never
// interpreted, since the pair's values are taken to be in the profile's space as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace layouts::icc {

// The header and the tag count that follows it: no profile is smaller.
constexpr std::size_t kMinBytes = 132;
// The most a JPEG carries: 255 APP2 markers (the sequence number is one byte), each with 65519
// bytes of profile after its 16 bytes of name and numbering. The largest printer profiles, their
// tables finely sampled, are a few MB.
constexpr std::size_t kJpegChunkBytes = 65519;
constexpr std::size_t kMaxBytes = 255 * kJpegChunkBytes;

// Why `bytes` cannot be embedded as the profile of RGB pixels, or empty when it can.
std::string refusal(const std::uint8_t* bytes, std::size_t size);
// Its first check, by the size alone: a file too small or too large is refused unread.
std::string sizeRefusal(std::uint64_t size);

}  // namespace layouts::icc

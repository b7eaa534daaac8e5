// Adler-32, the checksum that ends a zlib stream, and the rule that joins two: the encoders
// checksum their segments apart, on whichever thread or worker made each, and join them in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layouts {

// Adler-32 is two sums modulo 65521: A = 1 + the bytes, B = the sum of the running A's.
inline constexpr std::uint32_t kAdlerBase = 65521;

// Pass 1 to begin, the last result to go on.
inline std::uint32_t adler32(std::uint32_t running, const std::uint8_t* bytes, std::size_t count) {
    // The most bytes whose sums cannot pass 32 bits before they are reduced (zlib's NMAX).
    constexpr std::size_t kMostUnreduced = 5552;
    std::uint32_t a = running & 0xFFFF, b = running >> 16;
    while (count > 0) {
        std::size_t n = count < kMostUnreduced ? count : kMostUnreduced;
        count -= n;
        for (; n > 0; --n) {
            a += *bytes++;
            b += a;
        }
        a %= kAdlerBase;
        b %= kAdlerBase;
    }
    return b << 16 | a;
}

// The Adler-32 of A followed by B, from their own values and B's length. Appending n bytes adds
// their own A minus 1, and shifts B by n times the first A.
inline std::uint32_t combineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    constexpr std::uint64_t kBase = kAdlerBase;
    const std::uint64_t n = secondLength % kBase;
    const std::uint64_t a1 = first & 0xFFFF, b1 = first >> 16;
    const std::uint64_t a2 = second & 0xFFFF, b2 = second >> 16;
    const std::uint64_t a = (a1 + a2 + kBase - 1) % kBase;
    const std::uint64_t b = (b1 + b2 + n * a1 + kBase - n) % kBase;
    return static_cast<std::uint32_t>(b << 16 | a);
}

}  // namespace layouts

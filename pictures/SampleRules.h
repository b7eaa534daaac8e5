// How a picture's samples become a pair's 8-bit channels: the one rule for each, wherever a
// picture becomes a pair. Inline so that the Python package and the page use them without
// linking the readers.
#pragma once

#include <cstdint>

namespace lrgb {

// A colour over black: c * a, both 8-bit fractions of full scale, rounded to the nearest (never a
// tie). Transparent is black, half-transparent is dimmed.
inline std::uint8_t overBlack(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((2 * c * a + 255) / 510);
}

// The 8-bit value nearest to v / maxValue of full scale: 16-bit samples, netpbm maxvals, BMP
// channel masks of any width.
inline std::uint8_t scaledSample(std::uint64_t v, std::uint64_t maxValue) {
    return static_cast<std::uint8_t>((v * 255 * 2 + maxValue) / (maxValue * 2));
}

// overBlack for 16-bit colour and alpha: c * a / 65535^2 of full scale, rounded once, not once
// for each scaling. 65535 = 255 * 257.
inline std::uint8_t overBlack16(std::uint64_t c, std::uint64_t a) {
    constexpr std::uint64_t kFull = 65535 * 257;
    return static_cast<std::uint8_t>((2 * c * a + kFull) / (2 * kFull));
}

}  // namespace lrgb

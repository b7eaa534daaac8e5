// How a picture's samples become a pair's 8-bit channels: the one rule for each, wherever a
// picture becomes a pair. Inline so that the Python package and the page use them without
// linking the readers.
#pragma once

#include <cstdint>

namespace layouts {

// A colour over black: c * a, both 8-bit fractions of full scale, rounded to the nearest (never a
// tie). Transparent is black, half-transparent is dimmed.
inline std::uint8_t overBlack(std::uint32_t c, std::uint32_t a) {
    return static_cast<std::uint8_t>((2 * c * a + 255) / 510);
}

// The same rule for samples of any depth, c and a fractions of maxValue (up to 65535): the 8-bit
// value nearest to c * a / maxValue^2 of full scale. At 255 it is overBlack(c, a).
inline std::uint8_t overBlack(std::uint64_t c, std::uint64_t a, std::uint64_t maxValue) {
    const std::uint64_t full = maxValue * maxValue;
    return static_cast<std::uint8_t>((2 * 255 * c * a + full) / (2 * full));
}

// The 8-bit value nearest to v / maxValue of full scale: 16-bit samples, netpbm maxvals, BMP
// channel masks of any width.
inline std::uint8_t scaledSample(std::uint64_t v, std::uint64_t maxValue) {
    return static_cast<std::uint8_t>((v * 255 * 2 + maxValue) / (maxValue * 2));
}

// overBlack for 16-bit colour and alpha: rounded once, not once for each scaling.
inline std::uint8_t overBlack16(std::uint64_t c, std::uint64_t a) { return overBlack(c, a, 65535); }

}  // namespace layouts

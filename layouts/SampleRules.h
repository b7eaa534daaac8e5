// How a picture's samples become a pair's 8-bit channels: the one rule for each, wherever a
// picture becomes a pair. Inline so that the Python package and the page use them without
// linking the readers.
#pragma once

#include <algorithm>
#include <cstdint>

namespace layouts {

// A colour c of alpha a over a background channel b, all 8-bit: c * a + b * (255 - a), over 255,
// rounded to the nearest (never a tie, 255 being odd). Over black (b = 0) that is c * a:
// transparent is black, half-transparent is dimmed.
inline std::uint8_t over(std::uint32_t c, std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint8_t>((2 * (c * a + b * (255 - a)) + 255) / 510);
}

// The same rule for samples of any depth, c and a fractions of maxValue (up to 65535), over the
// 8-bit b: the 8-bit value nearest to 255 * c * a / maxValue^2 + b * (1 - a / maxValue), rounded
// once. At 255 it is over(c, a, b).
inline std::uint8_t over(std::uint64_t c, std::uint64_t a, std::uint64_t maxValue, std::uint64_t b) {
    const std::uint64_t full = maxValue * maxValue;
    return static_cast<std::uint8_t>((2 * (255 * c * a + b * maxValue * (maxValue - a)) + full) / (2 * full));
}

// A product of two 8-bit fractions, c * a, to the nearest: a colour over black, and the ink rule
// (what each ink leaves, over what black leaves).
inline std::uint8_t overBlack(std::uint32_t c, std::uint32_t a) { return over(c, a, 0); }
inline std::uint8_t overBlack(std::uint64_t c, std::uint64_t a, std::uint64_t maxValue) {
    return over(c, a, maxValue, 0);
}

// A colour already multiplied by its alpha (associated, premultiplied), c and a fractions of
// maxValue, over the 8-bit b: the 8-bit value nearest to 255 * c / maxValue + b * (1 - a /
// maxValue). Over black it is scaledSample(c, maxValue). A colour above its alpha, which no
// encoder makes, is full scale rather than wrapped.
inline std::uint8_t overPremultiplied(std::uint64_t c, std::uint64_t a, std::uint64_t maxValue, std::uint64_t b) {
    const std::uint64_t v = (2 * (255 * c + b * (maxValue - std::min(a, maxValue))) + maxValue) / (2 * maxValue);
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255));
}

// The 8-bit value nearest to v / maxValue of full scale: 16-bit samples, netpbm maxvals, BMP
// channel masks of any width.
inline std::uint8_t scaledSample(std::uint64_t v, std::uint64_t maxValue) {
    return static_cast<std::uint8_t>((v * 255 * 2 + maxValue) / (maxValue * 2));
}

// over for 16-bit colour and alpha: rounded once, not once for each scaling.
inline std::uint8_t over16(std::uint64_t c, std::uint64_t a, std::uint64_t b) { return over(c, a, 65535, b); }
inline std::uint8_t overBlack16(std::uint64_t c, std::uint64_t a) { return over16(c, a, 0); }

}  // namespace layouts

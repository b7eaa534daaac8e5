// PNG's row filters for 3-byte pixels, encoding side: each output byte is the row's byte minus
// a prediction from the pixel to its left (a), the one above (b) and the one above-left (c).
// Encoding reads only unfiltered bytes, so every filter runs on whole vectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layouts {

enum class PngFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Filters `count` bytes of a row from `row` into `out`. `above` is the same span of the row
// above (zeros for the first row). With `hasLeft`, the three bytes before `row` and `above` are
// the pixel to the left; without, the span starts the row and that pixel counts as zero.
void filterSpan(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t count, bool hasLeft,
                std::uint8_t* out);

// The filter whose output has the smallest sum of magnitudes over the span (which starts a
// row), the choice that usually compresses best for its cost.
PngFilter cheapestFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t count);

}  // namespace layouts

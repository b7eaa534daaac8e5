// Images whose row ends and file ends fall on, just before and just after the decoder's read
// block boundaries, and rows wider than a block or two. Shared by the reader's suite and the
// module's, which must both give what a plain decode of the same bytes gives.
#pragma once

#include "reader/RowDecoder.h"

#include <cstddef>
#include <cstdint>

namespace testing_support {

struct BlockBoundaryCase {
    const char* what;
    std::int32_t width, height;
    std::size_t fileBytes;
};

constexpr std::size_t kBlock = reader::kReadBlockBytes;
constexpr std::int32_t kBlockPixels = static_cast<std::int32_t>(kBlock / 3);
static_assert(kBlock % 3 == 0, "blocks hold whole pixels");
static_assert(kBlock % 3072 == 0, "1024-pixel rows end on block boundaries");

constexpr std::size_t imageBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height);
}

constexpr BlockBoundaryCase kBlockBoundaryCases[] = {
    {"1-pixel rows end before, on and after a boundary", 1, kBlockPixels + 2, imageBytes(1, kBlockPixels + 2)},
    {"file ends just before a boundary, inside a pixel", 1, kBlockPixels + 2, kBlock - 1},
    {"file ends on a boundary", 1, kBlockPixels + 2, kBlock},
    {"file ends just after a boundary, inside a pixel", 1, 2 * kBlockPixels + 1, kBlock + 1},
    {"3000-byte rows straddle boundaries", 1000, 300, imageBytes(1000, 300)},
    {"file ends inside a straddling row", 1000, 300, 2 * kBlock + 1500},
    {"file ends 2 bytes before the third block", 1000, 300, 2 * kBlock - 2},
    {"rows end on boundaries, image ends on one", 1024, 256, imageBytes(1024, 256)},
    {"image of exactly one block, file longer", 1024, 128, kBlock + 5000},
    {"image ends inside a block, file longer", 1024, 200, 2 * kBlock + 100},
    {"rows of 0.4 block straddle boundaries", kBlockPixels * 2 / 5, 7, imageBytes(kBlockPixels * 2 / 5, 7)},
    {"file ends inside a straddling wide row", kBlockPixels * 2 / 5, 7, 2 * kBlock + 7},
    {"row wider than a block", kBlockPixels + 7, 3, imageBytes(kBlockPixels + 7, 3)},
    {"row wider than a block, file ends on a boundary", kBlockPixels + 7, 3, kBlock},
    {"row wider than two blocks, file ends in the second row", 2 * kBlockPixels + 1, 2,
     imageBytes(2 * kBlockPixels + 1, 1) + kBlock + 2},
    {"image smaller than a block, file longer", 37, 2, imageBytes(37, 2) + 10},
};

}  // namespace testing_support

// The parallel PNG encoder. The image's rows are cut into segments of about a fixed size (a
// row wider than that into pieces); each segment is read, filtered and deflated on its own
// worker into a finished IDAT chunk, and the chunks go out in order. Memory is the workers'
// slots, whatever the image's size.
#pragma once

#include "ImageWriters.h"
#include "layouts/PngFilters.h"
#include "runtime/Workers.h"
#include "writer/OutputFile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pictures {

// How a level encodes: one filter for every row, or the cheapest per row; and the deflate level.
struct PngPlan {
    std::optional<layouts::PngFilter> filter;  // empty: the cheapest filter of each row
    int deflateLevel = 1;
};

PngPlan planForLevel(int level);

constexpr std::size_t kPngSegmentBytes = 512 * 1024;

// Writes the whole PNG to `out` (not committed). False, with the reason in `why`, on failure or
// when `cancelled` is seen. `bytesDone` grows by the pixel bytes of each encoded segment.
bool writePng(const WriteJob& job, const PngPlan& plan, runtime::Failure& why,
              std::size_t segmentBytes = kPngSegmentBytes);

}  // namespace pictures

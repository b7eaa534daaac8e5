// What every picture reader must do on arbitrary bytes, with the limits lrgb gives it (the size
// guard on and a memory budget, here small, for the pictures held whole): a file either opens
// with a size a pair can hold or is refused with a reason; rows then come whole until the last,
// or until one fails with a reason, and none comes after. Aborts otherwise. A smaller budget
// keeps each run short where a reader holds what it allows (the whole image, say).
#pragma once

#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzzing {

inline void checkImageFile(const std::string& path, std::uint64_t budgetBytes = std::uint64_t{256} << 20) {
    runtime::Failure why;
    runtime::MemoryBudget memory(budgetBytes);
    const auto image = pictures::openImage(path, why, pictures::ReadLimits{runtime::SizeGuard{}, &memory, nullptr});
    if (!image) {
        if (!why) std::abort();
        return;
    }
    const std::int64_t width = image->width(), height = image->height();
    if (width <= 0 || height <= 0 || why || !image->error().empty()) std::abort();
    // A small file may claim a huge image whose rows are all black (a run-length BMP that ends
    // at once): reading them is right but slow, so only this many pixels are read.
    constexpr std::int64_t kPixels = std::int64_t{1} << 20;
    if (width > kPixels) return;
    const std::int64_t rows = std::min(height, kPixels / width + 1);
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3 + 1, 0);
    row.back() = kGuard;
    for (std::int64_t y = 0; y < rows; ++y) {
        if (!image->readRow(row.data())) {
            if (image->error().empty()) std::abort();
            return;
        }
        if (row.back() != kGuard) std::abort();
    }
    if (rows == height && image->readRow(row.data())) std::abort();
}

}  // namespace fuzzing

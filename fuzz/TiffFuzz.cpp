// lrgb pack's TIFF reader on arbitrary bytes that start as a TIFF does: the file either opens
// with a size a pair can hold or is refused with a reason; rows then come whole until the last,
// or until one fails with a reason, and none comes after. Run with the limits lrgb gives it:
// the size guard on and a memory budget, which also caps libtiff's own allocations.
#include "FuzzFiles.h"
#include "pictures/FormatReaders.h"
#include "pictures/ImageReader.h"
#include "pictures/MemoryBudget.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Other first bytes go to the other readers, which image_fuzz covers.
    if (size < 4 || !lrgb::isTiff(data)) return 0;
    const std::string path = fuzzing::writeFile("image.tif", data, size);
    std::string why;
    lrgb::MemoryBudget memory(std::uint64_t{256} << 20);
    const auto image = lrgb::openImage(path, why, lrgb::ReadLimits{lrgb::SizeGuard{}, &memory, nullptr});
    if (!image) {
        if (why.empty()) std::abort();
        return 0;
    }
    const std::int64_t width = image->width(), height = image->height();
    if (width <= 0 || height <= 0 || !why.empty() || !image->error().empty()) std::abort();
    // A small file may claim a large image of one colour; only this many pixels are read.
    constexpr std::int64_t kPixels = std::int64_t{1} << 20;
    if (width > kPixels) return 0;
    const std::int64_t rows = std::min(height, kPixels / width + 1);
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3 + 1, 0);
    row.back() = kGuard;
    for (std::int64_t y = 0; y < rows; ++y) {
        if (!image->readRow(row.data())) {
            if (image->error().empty()) std::abort();
            return 0;
        }
        if (row.back() != kGuard) std::abort();
    }
    if (rows == height && image->readRow(row.data())) std::abort();
    return 0;
}

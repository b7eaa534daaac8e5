/*
 * Gives a picture's rows in upright order by wrapping the reader that yields them as stored.
 * orientedReader picks the wrapper: none when nothing needs turning, a row-by-row swap for a plain
 * mirror, or a buffer of the whole image when upright rows need stored rows in another order. The
 * buffer's size is worked out and claimed first, its bytes are allocated and filled at the first
 * readRow, and later calls only copy from it. Each wrapper owns the stored reader, passes on its
 * failures, and takes over its warning after the last row.
 */
#include "Orientation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace pictures {

namespace {

// Rows mirrored as they come: orientation 2.
class MirroredReader final : public ImageReader {
public:
    // The shape is taken from stored_, as the parameter has already been moved from.
    explicit MirroredReader(std::unique_ptr<ImageReader> stored) : stored_(std::move(stored)) { takeShapeOf(*stored_); }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        if (!stored_->readRow(rgb)) return fail(stored_->failure());
        std::uint8_t* left = rgb;
        std::uint8_t* right = rgb + 3 * (static_cast<std::size_t>(width_) - 1);
        // Swaps whole pixels from both ends, so the R, G, B order holds. At width 5, pixels 0 and
        // 4 then 1 and 3 trade places; the middle one stays, as does a single-pixel row.
        for (; left < right; left += 3, right -= 3) std::swap_ranges(left, left + 3, right);
        if (++row_ == height_) warning_ = stored_->warning();
        return true;
    }

private:
    std::unique_ptr<ImageReader> stored_;
    std::int32_t row_ = 0;
};

// Orientations 3 to 8: every stored row is read into memory at the first row asked for, then
// each upright row is gathered from it. Upright (x, y) comes from the stored column and row
//   3: (W-1-x, H-1-y)   4: (x, H-1-y)
//   5: (y, x)   6: (y, H-1-x)   7: (W-1-y, H-1-x)   8: (W-1-y, x)
// where W and H are the stored width and height; 5 to 8 swap the two.
class HeldReader final : public ImageReader {
public:
    HeldReader(std::unique_ptr<ImageReader> stored, int orientation)
        : stored_(std::move(stored)), orientation_(orientation) {
        storedWidth_ = stored_->width();
        storedHeight_ = stored_->height();
        const bool quarterTurn = orientation_ >= 5;
        takeShapeOf(*stored_);
        // Set after takeShapeOf so that the upright size stands: 4000 x 3000 stored under
        // orientation 6 reads as 3000 x 4000.
        width_ = quarterTurn ? storedHeight_ : storedWidth_;
        height_ = quarterTurn ? storedWidth_ : storedHeight_;
    }

    // Must succeed before the first readRow, since it sets bytes_, the size holdTheStoredRows
    // allocates.
    bool open(const ReadLimits& limits) {
        limitBy(limits, 0);
        if (!widthFitsAPair()) return false;
        constexpr const char* kWhy = "a photograph turned upright by its EXIF orientation is held whole while read";
        const std::uint64_t storedRow = std::uint64_t{static_cast<std::uint32_t>(storedWidth_)} * 3;
        const std::uint64_t rows = static_cast<std::uint32_t>(storedHeight_);
        // Row bytes fit 32 bits and rows 31, so the product fits 64.
        const std::uint64_t whole = storedRow * rows;
        // Can only be true where size_t is narrower than 64 bits; past it, the cast to bytes_
        // loses nothing.
        if (whole > std::numeric_limits<std::size_t>::max()) {
            return fail(runtime::Fault::tooLarge, std::string(kWhy) + ", and this one is too large for this machine");
        }
        if (!takeMemoryBeside(*stored_, whole, kWhy)) return false;
        bytes_ = static_cast<std::size_t>(whole);
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        // A null image_ means nothing is loaded yet. It is null again after the last row, but the
        // row_ test above returns first.
        if (!image_ && !holdTheStoredRows()) return false;
        const std::size_t w = static_cast<std::size_t>(storedWidth_), h = static_cast<std::size_t>(storedHeight_);
        const std::size_t y = static_cast<std::size_t>(row_);
        const std::uint8_t* image = image_.get();
        switch (orientation_) {
        case 3: {
            // Starts at the last pixel of the mirrored row and walks back: with w = 4, h = 3, y =
            // 0 that is pixel 11.
            const std::uint8_t* from = image + ((h - 1 - y) * w + w - 1) * 3;
            for (std::size_t x = 0; x < w; ++x, from -= 3, rgb += 3) std::memcpy(rgb, from, 3);
            break;
        }
        case 4: std::memcpy(rgb, image + (h - 1 - y) * w * 3, w * 3); break;
        default: {
            // One stored column, top to bottom (5, 8) or bottom to top (6, 7).
            const std::size_t column = orientation_ == 5 || orientation_ == 6 ? y : w - 1 - y;
            const bool upwards = orientation_ == 6 || orientation_ == 7;
            const std::ptrdiff_t step = (upwards ? -1 : 1) * static_cast<std::ptrdiff_t>(w * 3);
            // For orientation 6 with w = 4, h = 3, y = 0, this starts at pixel 8 and steps to 4,
            // then 0. An upright row has h pixels, one from each stored row.
            const std::uint8_t* from = image + ((upwards ? h - 1 : 0) * w + column) * 3;
            for (std::size_t x = 0; x < h; ++x, from += step, rgb += 3) std::memcpy(rgb, from, 3);
            break;
        }
        }
        if (++row_ == height_) {
            warning_ = stored_->warning();
            // Frees the pixels at once, however long the reader itself lives on.
            image_.reset();
        }
        return true;
    }

private:
    bool holdTheStoredRows() {
        // Not zero-filled: every byte is written by the stored rows.
        image_.reset(new (std::nothrow) std::uint8_t[bytes_]);
        if (!image_)
            return fail(runtime::Fault::noMemory,
                        "a photograph turned upright is held whole, and there is not the memory for this one");
        const std::size_t rowBytes = static_cast<std::size_t>(storedWidth_) * 3;
        for (std::int32_t y = 0; y < storedHeight_; ++y) {
            // Checked before each row, as this loop reads the whole picture within one readRow
            // call. Every early exit drops the buffer, so a non-null image_ is always complete.
            if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed)) {
                image_.reset();
                return fail(runtime::Fault::interrupted, "interrupted");
            }
            if (!stored_->readRow(image_.get() + static_cast<std::size_t>(y) * rowBytes)) {
                image_.reset();
                return fail(stored_->failure());
            }
        }
        return true;
    }

    std::unique_ptr<ImageReader> stored_;
    int orientation_;
    std::int32_t storedWidth_ = 0, storedHeight_ = 0;
    std::size_t bytes_ = 0;
    std::unique_ptr<std::uint8_t[]> image_;
    std::int32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> orientedReader(std::unique_ptr<ImageReader> stored, int orientation,
                                            const ReadLimits& limits, runtime::Failure& why) {
    if (orientation < 2 || orientation > 8) return stored;
    if (orientation == 2) return std::make_unique<MirroredReader>(std::move(stored));
    auto held = std::make_unique<HeldReader>(std::move(stored), orientation);
    if (!held->open(limits)) {
        // Taken while held still exists; returning destroys it along with the stored reader.
        why = held->failure();
        return nullptr;
    }
    return held;
}

}  // namespace pictures

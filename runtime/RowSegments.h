// How an encoder cuts an image into pieces of about a fixed size for its workers: whole rows
// together, or a row wider than that in pieces of whole pixels, all about the same length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace runtime {

constexpr std::uint64_t kRgbPixelBytes = 3;

// Where segment k lies: whole rows [row, row + rows), or, when a row is wider than a segment,
// bytes [offset, offset + length) of one row.
struct Segment {
    std::int32_t row = 0, rows = 1;
    std::uint64_t offset = 0, length = 0;
};

class SegmentLayout {
public:
    SegmentLayout(std::int32_t width, std::int32_t height, std::size_t segmentBytes)
        : rowBytes_(static_cast<std::uint64_t>(width) * kRgbPixelBytes), height_(height) {
        const std::uint64_t target = std::max<std::uint64_t>(segmentBytes, kRgbPixelBytes);
        if (rowBytes_ <= target) {
            rowsPer_ = static_cast<std::int32_t>(
                std::min<std::uint64_t>(target / rowBytes_, static_cast<std::uint64_t>(height)));
            count_ = (static_cast<std::uint64_t>(height) + static_cast<std::uint64_t>(rowsPer_) - 1) /
                     static_cast<std::uint64_t>(rowsPer_);
        } else {
            const std::uint64_t pieces = (rowBytes_ + target - 1) / target;
            pieceBytes_ = ((rowBytes_ + pieces - 1) / pieces + kRgbPixelBytes - 1) / kRgbPixelBytes * kRgbPixelBytes;
            piecesPerRow_ = (rowBytes_ + pieceBytes_ - 1) / pieceBytes_;
            count_ = piecesPerRow_ * static_cast<std::uint64_t>(height);
        }
    }
    std::uint64_t count() const { return count_; }
    std::uint64_t rowBytes() const { return rowBytes_; }
    bool piecesOfRows() const { return piecesPerRow_ > 0; }
    std::uint64_t pieceBytes() const { return pieceBytes_; }
    // Rows in each segment of whole rows (1 when rows are cut); pieces in each row (0 when not).
    std::int32_t rowsPerSegment() const { return piecesPerRow_ > 0 ? 1 : rowsPer_; }
    std::uint64_t piecesPerRow() const { return piecesPerRow_; }
    Segment at(std::uint64_t k) const {
        Segment s;
        if (piecesPerRow_ == 0) {
            s.row = static_cast<std::int32_t>(k * static_cast<std::uint64_t>(rowsPer_));
            s.rows = std::min(rowsPer_, height_ - s.row);
            s.length = rowBytes_;
        } else {
            s.row = static_cast<std::int32_t>(k / piecesPerRow_);
            s.offset = (k % piecesPerRow_) * pieceBytes_;
            s.length = std::min(pieceBytes_, rowBytes_ - s.offset);
        }
        return s;
    }

private:
    std::uint64_t rowBytes_;
    std::int32_t height_;
    std::int32_t rowsPer_ = 0;
    std::uint64_t pieceBytes_ = 0, piecesPerRow_ = 0, count_ = 0;
};

}  // namespace runtime

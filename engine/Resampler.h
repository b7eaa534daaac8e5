// The resized rows a conversion's writer takes (pictures::RowMaker), made from the pixel file as
// vips resizes by default: where the reduction is large, a box pre-shrink by a whole factor that
// still leaves Lanczos `gap` times the output's resolution or more; then Lanczos 3, across and
// then down, its support widened by the reduction left; a side that grows, Catmull-Rom (vips'
// bicubic, which rings less than Lanczos there). In the pair's sRGB values, or in linear light. Integer arithmetic
// throughout, and every output row made from the same source rows by the same steps whoever makes it, so the bytes do
// not depend on the number of threads.
//
// Rows are made in pieces on the run's workers: bands of output rows (and, where a row is too
// wide for one piece's memory, columns of them). A piece reads its source rows a block at a
// time, sums them in boxes and filters them across into a window of the rows the vertical
// kernel spans, and makes its output rows from that window. Memory is a few such pieces' state.
#pragma once

#include "Resize.h"
#include "pictures/SourceRows.h"
#include "reader/HeaderFile.h"
#include "runtime/Workers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// Weights are fixed point with this many fraction bits. Lanczos 3's normalised weights sum to
// at most 1.272 on their positive side and 0.272 on their negative (at half a pixel's offset;
// Catmull-Rom's 1.125 and 0.125), so on samples of 16 bits every sum across and then down stays
// below 1.81e9: within 32 bits.
inline constexpr int kWeightBits = 14;

// One axis: source pixels averaged in boxes of `box` (the last one may be short), then for each
// output pixel `taps` weights over consecutive boxes: Lanczos 3 where it shrinks, Catmull-Rom
// where it grows.
class ResizeAxis {
public:
    ResizeAxis(std::int32_t source, std::int32_t output, double gap);

    std::int32_t source() const { return source_; }
    std::int32_t output() const { return output_; }
    std::int32_t box() const { return box_; }
    std::int32_t boxes() const { return boxes_; }
    std::int32_t taps() const { return taps_; }

    // The first box output pixel i takes; never smaller for a later pixel, and first + taps
    // never past the boxes.
    std::int32_t firstOf(std::int32_t i) const { return tapsOf(i, nullptr); }
    // The same, and its taps() weights into `weights`, summing to 1 << kWeightBits.
    std::int32_t tapsOf(std::int32_t i, std::int32_t* weights) const;

private:
    std::int32_t source_, output_, box_ = 1, boxes_, taps_ = 1;
    double support_ = 0, scale_ = 1;
    bool identity_, enlarges_ = false;
};

class Resampler final : public pictures::RowMaker {
public:
    // Makes `output` from the pixel file of `source`. The file is opened at once: opened()
    // says whether it was, and openError() the system's reason when not (errno; 0 when the
    // system left none).
    Resampler(const std::string& pixelPath, reader::ImageSize source, reader::ImageSize output, bool linear, double gap,
              runtime::Workers& workers);
    ~Resampler() override;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool opened() const { return openError_ < 0; }
    int openError() const { return openError_; }

    bool makeRows(std::int32_t first, std::int32_t count, std::uint8_t* into) const override;
    bool makePixels(std::int32_t row, std::int32_t first, std::int32_t count, std::uint8_t* into) const override;

    const ResizeAxis& across() const { return across_; }
    const ResizeAxis& down() const { return down_; }
    // Output rows in each band a piece makes, the columns' split, and the pieces in flight at most.
    std::int32_t bandRows() const { return bandRows_; }
    std::size_t tiles() const { return tiles_.size(); }
    std::size_t piecesInFlight() const;

private:
    struct Tile {
        std::int32_t x0, x1;      // output columns
        std::int32_t box0, box1;  // the boxes across that they take
        bool chunked;             // the boxes are one strip of whole rows, read a block of rows at a time
    };
    // Output rows [first, end), pixels [x0, x1) of each.
    struct Span {
        std::int32_t first, end, x0, x1;
    };
    struct State;
    class Pool;

    std::size_t stateBytes(const Tile& tile) const;
    // The span's pieces, a band of rows by a tile, on the workers; `into` holds its first row's
    // first pixel, and the next row `stride` bytes on.
    bool makeArea(const Span& area, std::uint8_t* into, std::size_t stride) const;
    bool makeBand(State& s, std::size_t tile, const Span& span, std::uint8_t* into, std::size_t stride) const;
    bool shrinkRow(State& s, const Tile& tile, std::int64_t box) const;
    const std::uint8_t* sourceSpan(State& s, const Tile& tile, std::int64_t row, std::int64_t column,
                                   std::size_t bytes) const;
    void filterAcross(State& s, const Tile& tile, std::int32_t* into) const;
    void filterDown(State& s, const Tile& tile, std::int64_t first, const Span& span, std::uint8_t* into) const;

    std::string pixelPath_;
    reader::ImageSize source_, output_;
    bool linear_;
    ResizeAxis across_, down_;
    runtime::Workers& workers_;
    std::vector<Tile> tiles_;
    std::int32_t bandRows_ = 1;
    std::int32_t stripBoxes_ = 1;  // boxes across summed together: a strip of source columns
    std::int32_t chunkRows_ = 1;   // source rows read at once when a strip spans whole rows
    std::array<std::uint16_t, 256> toLinear_{};
    std::vector<std::uint8_t> fromLinear_;
    std::unique_ptr<Pool> pool_;
    int openError_ = -1;
};

}  // namespace engine

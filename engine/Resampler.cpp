#include "Resampler.h"

#include "reader/PixelRows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>

namespace engine {

namespace {

// Boxes of at most this many pixels a side keep a column's sum of 16-bit samples in 32 bits.
constexpr std::int32_t kMaxBox = 16384;
// The samples' range: sRGB values in 8.8 fixed point, or linear light on the same scale.
constexpr std::int32_t kTop = 255 * 256;
// Source bytes summed together (a strip of a row), and read at once.
constexpr std::size_t kStripBytes = 256 * 1024;
// A piece's state at most: rows wider than that are cut into columns. The pieces in flight
// together stay within the pool's share: the writers' own memory (45 MB for a PNG 600000
// pixels wide on 15 threads) and this stay below 64 MB at any size.
constexpr std::size_t kStateBytes = 4 * 1024 * 1024;
constexpr std::size_t kPoolBytes = 16 * 1024 * 1024;

double lanczos3(double t) {
    if (t == 0) return 1;
    if (t <= -3 || t >= 3) return 0;
    constexpr double kPi = 3.14159265358979323846;
    return 3 * std::sin(kPi * t) * std::sin(kPi * t / 3) / (kPi * kPi * t * t);
}

// Catmull-Rom, vips' bicubic interpolator, which it enlarges with.
double catmullRom(double t) {
    t = std::abs(t);
    if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2) return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

// sRGB's transfer function and its inverse, on 0 to 1.
double decoded(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double encoded(double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; }

// (sum * multiplier + 2^31) >> 32 is sum * scale / count, rounded: one multiplication for each
// box instead of a division.
std::uint64_t multiplier(std::uint64_t scale, std::uint64_t count) { return ((scale << 32) + count / 2) / count; }

std::int32_t boxMean(std::uint64_t sum, std::uint64_t multiplier) {
    return static_cast<std::int32_t>((sum * multiplier + (std::uint64_t{1} << 31)) >> 32);
}

}  // namespace

ResizeAxis::ResizeAxis(std::int32_t source, std::int32_t output, double gap)
    : source_(source), output_(output), boxes_(source), identity_(source == output) {
    if (identity_) return;
    const double factor = static_cast<double>(source) / output;
    box_ = static_cast<std::int32_t>(std::clamp(std::floor(factor / gap), 1.0, static_cast<double>(kMaxBox)));
    boxes_ = static_cast<std::int32_t>((std::int64_t{source} + box_ - 1) / box_);
    enlarges_ = output > source;
    scale_ = std::max(1.0, factor / box_);
    support_ = (enlarges_ ? 2 : 3) * scale_;
    taps_ = static_cast<std::int32_t>(std::min<double>(boxes_, std::ceil(2 * support_)));
}

std::int32_t ResizeAxis::tapsOf(std::int32_t i, std::int32_t* weights) const {
    if (identity_) {
        if (weights) weights[0] = 1 << kWeightBits;
        return i;
    }
    // Output pixel i's centre among the boxes, each box's centre at its index.
    const double centre = (i + 0.5) * source_ / (static_cast<double>(output_) * box_) - 0.5;
    const auto low = static_cast<std::int64_t>(std::floor(centre - support_)) + 1;
    const auto first = static_cast<std::int32_t>(std::clamp<std::int64_t>(low, 0, boxes_ - taps_));
    if (!weights) return first;
    const auto high = static_cast<std::int64_t>(std::ceil(centre + support_)) - 1;
    const auto kernel = [this, centre](std::int64_t j) {
        const double t = (static_cast<double>(j) - centre) / scale_;
        return enlarges_ ? catmullRom(t) : lanczos3(t);
    };
    double sum = 0;
    for (std::int64_t j = low; j <= high; ++j) sum += kernel(j);
    std::fill(weights, weights + taps_, 0);
    std::int32_t total = 0;
    for (std::int64_t j = low; j <= high; ++j) {
        // Past the edges the edge box repeats, as vips extends an image by copying.
        const std::int64_t at =
            std::clamp<std::int64_t>(std::clamp<std::int64_t>(j, 0, boxes_ - 1) - first, 0, taps_ - 1);
        const auto w = static_cast<std::int32_t>(std::lround(kernel(j) / sum * (1 << kWeightBits)));
        weights[at] += w;
        total += w;
    }
    // What rounding lost or gained goes to the largest weight, so that flat areas stay exact.
    *std::max_element(weights, weights + taps_) += (1 << kWeightBits) - total;
    return first;
}

// A piece's reader and buffers, made once and kept in the pool for the next piece.
struct Resampler::State {
    explicit State(const Resampler& r) : pixels(r.pixelPath_.c_str(), r.source_.width, r.source_.height) {
        std::size_t chunkBytes = 0, strip = 0, boxes = 0, width = 0;
        for (const Tile& t : r.tiles_) {
            const std::size_t stripPixels = std::min<std::size_t>(
                static_cast<std::size_t>(std::min(t.box1 - t.box0, r.stripBoxes_)) * r.across_.box(),
                static_cast<std::size_t>(r.source_.width));
            strip = std::max(strip, stripPixels * 3);
            chunkBytes = std::max(
                chunkBytes, t.chunked ? static_cast<std::size_t>(r.chunkRows_) * r.source_.width * 3 : stripPixels * 3);
            boxes = std::max(boxes, static_cast<std::size_t>(t.box1 - t.box0) * 3);
            width = std::max(width, static_cast<std::size_t>(t.x1 - t.x0));
        }
        chunk.resize(chunkBytes);
        sums.resize(strip);
        shrunk.resize(boxes);
        window.resize(static_cast<std::size_t>(r.down_.taps()) * width * 3);
        total.resize(width * 3);
        weightsDown.resize(static_cast<std::size_t>(r.down_.taps()));
        firstAcross.resize(width);
        weightsAcross.resize(width * static_cast<std::size_t>(r.across_.taps()));
    }

    reader::RgbRowReader pixels;
    std::vector<std::uint8_t> chunk;
    std::int64_t chunkFirst = 0, chunkRows = 0;
    std::vector<std::uint32_t> sums;  // a strip's column sums over a box's rows
    std::vector<std::int32_t> shrunk, window, total, weightsDown;
    // The taps across of the tile this state last served.
    std::size_t tileOf = SIZE_MAX;
    std::vector<std::int32_t> firstAcross, weightsAcross;
};

// The pieces' states: as many as may be in flight at once, each made when first needed and
// then kept. A piece reserves its state before it is posted, so no piece ever waits for one.
class Resampler::Pool {
public:
    Pool(const Resampler& owner, std::size_t most) : owner_(owner), most_(most) {}

    std::size_t most() const { return most_; }
    bool reserve() {
        std::size_t n = reserved_.load();
        while (n < most_)
            if (reserved_.compare_exchange_weak(n, n + 1)) return true;
        return false;
    }
    // For a reservation.
    State* take() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                State* state = free_.back();
                free_.pop_back();
                return state;
            }
        }
        return keep(std::make_unique<State>(owner_), false);
    }
    // A state made, in use or free. The free list never needs more room than this gives it,
    // so giving back cannot fail.
    State* keep(std::unique_ptr<State> state, bool free) {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.reserve(most_);
        states_.push_back(std::move(state));
        if (free) free_.push_back(states_.back().get());
        return states_.back().get();
    }
    // Ends a reservation, with its state when it got one.
    void give(State* state) {
        if (state) {
            const std::lock_guard<std::mutex> lock(mutex_);
            free_.push_back(state);
        }
        reserved_.fetch_sub(1);
    }

private:
    const Resampler& owner_;
    const std::size_t most_;
    std::atomic<std::size_t> reserved_{0};
    std::mutex mutex_;
    std::vector<std::unique_ptr<State>> states_;
    std::vector<State*> free_;
};

Resampler::Resampler(const std::string& pixelPath, reader::ImageSize source, reader::ImageSize output, bool linear,
                     double gap, runtime::Workers& workers)
    : pixelPath_(pixelPath),
      source_(source),
      output_(output),
      linear_(linear),
      across_(source.width, output.width, gap),
      down_(source.height, output.height, gap),
      workers_(workers) {
    if (linear_) {
        for (int v = 0; v < 256; ++v)
            toLinear_[static_cast<std::size_t>(v)] = static_cast<std::uint16_t>(std::lround(decoded(v / 255.0) * kTop));
        fromLinear_.resize(kTop + 1);
        for (int l = 0; l <= kTop; ++l)
            fromLinear_[static_cast<std::size_t>(l)] =
                static_cast<std::uint8_t>(std::lround(encoded(static_cast<double>(l) / kTop) * 255));
    }
    const std::size_t sourceRowBytes = static_cast<std::size_t>(source_.width) * 3;
    stripBoxes_ = static_cast<std::int32_t>(
        std::max<std::size_t>(1, kStripBytes / (static_cast<std::size_t>(across_.box()) * 3)));
    chunkRows_ = static_cast<std::int32_t>(std::clamp<std::size_t>(kStripBytes / sourceRowBytes, 1, 1024));
    // The fewest columns of output whose pieces each fit kStateBytes.
    for (std::int64_t n = 1;; n *= 2) {
        tiles_.clear();
        std::size_t largest = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto x0 = static_cast<std::int32_t>(output_.width * i / n);
            const auto x1 = static_cast<std::int32_t>(output_.width * (i + 1) / n);
            if (x0 == x1) continue;
            Tile t{x0, x1, across_.firstOf(x0), across_.firstOf(x1 - 1) + across_.taps(), false};
            t.chunked = n == 1 && t.box1 - t.box0 <= stripBoxes_;
            tiles_.push_back(t);
            largest = std::max(largest, stateBytes(t));
        }
        if (largest <= kStateBytes || n >= output_.width) {
            pool_ = std::make_unique<Pool>(
                *this, std::clamp<std::size_t>(kPoolBytes / std::max<std::size_t>(largest, 1), 1, workers.threads()));
            break;
        }
    }
    // Bands of rows share the box rows the vertical kernel spans at their edge, made by both.
    // A box row costs its source bytes (read and summed) and its filter across; an output row
    // its filter down. Bands are as short as keeps what is made twice within a quarter of a
    // band's work, so that small outputs still give every thread a band. One thread makes
    // what it is asked for in one band.
    if (workers.threads() <= 1) {
        bandRows_ = output_.height;
    } else {
        const double boxRow = static_cast<double>(source_.width) * down_.box() + double(across_.taps()) * output_.width;
        const double outputRow = static_cast<double>(down_.taps()) * output_.width;
        const double boxesPerRow = static_cast<double>(down_.boxes()) / output_.height;
        const double least = std::ceil(4 * (down_.taps() - 1) * boxRow / (boxesPerRow * boxRow + outputRow));
        bandRows_ = static_cast<std::int32_t>(std::clamp(least, 1.0, double(output_.height)));
    }
    errno = 0;
    auto first = std::make_unique<State>(*this);
    if (!first->pixels) openError_ = errno;
    pool_->keep(std::move(first), true);
}

Resampler::~Resampler() = default;

std::size_t Resampler::piecesInFlight() const { return pool_->most(); }

std::size_t Resampler::stateBytes(const Tile& t) const {
    const auto width = static_cast<std::size_t>(t.x1 - t.x0);
    const std::size_t strip = static_cast<std::size_t>(std::min(t.box1 - t.box0, stripBoxes_)) * across_.box() * 3;
    const std::size_t chunk = t.chunked ? static_cast<std::size_t>(chunkRows_) * source_.width * 3 : strip;
    return chunk + strip * 4 + static_cast<std::size_t>(t.box1 - t.box0) * 12 +
           static_cast<std::size_t>(down_.taps()) * width * 12 + width * 12 +
           width * (1 + static_cast<std::size_t>(across_.taps())) * 4;
}

const std::uint8_t* Resampler::sourceSpan(State& s, const Tile& t, std::int64_t row, std::int64_t column,
                                          std::size_t bytes) const {
    const std::size_t rowBytes = static_cast<std::size_t>(source_.width) * 3;
    if (t.chunked) {
        if (row < s.chunkFirst || row >= s.chunkFirst + s.chunkRows) {
            const std::int64_t rows = std::min<std::int64_t>(chunkRows_, source_.height - row);
            s.chunkRows = 0;
            if (!s.pixels.readRows(static_cast<std::int32_t>(row), static_cast<std::int32_t>(rows), s.chunk.data()))
                return nullptr;
            s.chunkFirst = row, s.chunkRows = rows;
        }
        return s.chunk.data() + static_cast<std::size_t>(row - s.chunkFirst) * rowBytes + column * 3;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(row) * rowBytes + static_cast<std::uint64_t>(column) * 3;
    return s.pixels.readBytes(at, bytes, s.chunk.data()) ? s.chunk.data() : nullptr;
}

bool Resampler::shrinkRow(State& s, const Tile& t, std::int64_t box) const {
    const std::int64_t kv = down_.box(), kh = across_.box();
    const std::int64_t top = box * kv, bottom = std::min<std::int64_t>(top + kv, source_.height);
    const auto rows = static_cast<std::uint64_t>(bottom - top);
    const std::uint64_t scale = linear_ ? 1 : 256;
    const std::uint64_t whole = multiplier(scale, static_cast<std::uint64_t>(kh) * rows);
    std::uint32_t* sums = s.sums.data();
    for (std::int64_t b0 = t.box0; b0 < t.box1; b0 += stripBoxes_) {
        const std::int64_t b1 = std::min<std::int64_t>(t.box1, b0 + stripBoxes_);
        const std::int64_t c0 = b0 * kh, c1 = std::min<std::int64_t>(b1 * kh, source_.width);
        const auto bytes = static_cast<std::size_t>(c1 - c0) * 3;
        for (std::int64_t r = top; r < bottom; ++r) {
            const std::uint8_t* row = sourceSpan(s, t, r, c0, bytes);
            if (row == nullptr) return false;
            if (linear_) {
                const std::uint16_t* linear = toLinear_.data();
                if (r == top)
                    for (std::size_t i = 0; i < bytes; ++i) sums[i] = linear[row[i]];
                else
                    for (std::size_t i = 0; i < bytes; ++i) sums[i] += linear[row[i]];
            } else if (r == top) {
                for (std::size_t i = 0; i < bytes; ++i) sums[i] = row[i];
            } else {
                for (std::size_t i = 0; i < bytes; ++i) sums[i] += row[i];
            }
        }
        std::int32_t* out = s.shrunk.data() + static_cast<std::size_t>(b0 - t.box0) * 3;
        for (std::int64_t b = b0; b < b1; ++b, out += 3) {
            const std::int64_t p0 = b * kh - c0, p1 = std::min<std::int64_t>((b + 1) * kh, source_.width) - c0;
            std::uint64_t red = 0, green = 0, blue = 0;
            for (const std::uint32_t* p = sums + p0 * 3; p < sums + p1 * 3; p += 3)
                red += p[0], green += p[1], blue += p[2];
            const std::uint64_t m =
                p1 - p0 == kh ? whole : multiplier(scale, static_cast<std::uint64_t>(p1 - p0) * rows);
            out[0] = boxMean(red, m), out[1] = boxMean(green, m), out[2] = boxMean(blue, m);
        }
    }
    return true;
}

void Resampler::filterAcross(State& s, const Tile& t, std::int32_t* into) const {
    const std::int32_t taps = across_.taps();
    const std::int32_t* boxes = s.shrunk.data();
    const std::int32_t* weights = s.weightsAcross.data();
    const std::int32_t* first = s.firstAcross.data();
    const std::int32_t columns = t.x1 - t.x0;
    if (taps == 1) {  // each output pixel is one box, whole
        for (std::int32_t x = 0; x < columns; ++x, into += 3) {
            const std::int32_t* p = boxes + static_cast<std::size_t>(first[x] - t.box0) * 3;
            into[0] = p[0], into[1] = p[1], into[2] = p[2];
        }
        return;
    }
    constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);
    for (std::int32_t x = 0; x < columns; ++x, into += 3, weights += taps) {
        const std::int32_t* p = boxes + static_cast<std::size_t>(first[x] - t.box0) * 3;
        std::int32_t red = kHalf, green = kHalf, blue = kHalf;
        for (std::int32_t k = 0; k < taps; ++k, p += 3) {
            red += weights[k] * p[0];
            green += weights[k] * p[1];
            blue += weights[k] * p[2];
        }
        into[0] = red >> kWeightBits, into[1] = green >> kWeightBits, into[2] = blue >> kWeightBits;
    }
}

void Resampler::filterDown(State& s, const Tile& t, std::int64_t first, const Span& span, std::uint8_t* into) const {
    const std::int32_t taps = down_.taps();
    const auto width = static_cast<std::size_t>(t.x1 - t.x0) * 3;
    const auto from = static_cast<std::size_t>(span.x0 - t.x0) * 3,
               bytes = static_cast<std::size_t>(span.x1 - span.x0) * 3;
    std::int32_t* total = s.total.data();
    // Rounded at the last step: to 8-bit sRGB from 8.8, or to the linear sample looked up.
    const int shift = linear_ ? kWeightBits : kWeightBits + 8;
    std::fill(total, total + bytes, 1 << (shift - 1));
    for (std::int32_t k = 0; k < taps; ++k) {
        const std::int32_t w = s.weightsDown[static_cast<std::size_t>(k)];
        if (w == 0) continue;
        const std::int32_t* row = s.window.data() + static_cast<std::size_t>((first + k) % taps) * width + from;
        for (std::size_t i = 0; i < bytes; ++i) total[i] += w * row[i];
    }
    if (linear_) {
        for (std::size_t i = 0; i < bytes; ++i)
            into[i] = fromLinear_[static_cast<std::size_t>(std::clamp(total[i] >> shift, 0, kTop))];
    } else {
        for (std::size_t i = 0; i < bytes; ++i)
            into[i] = static_cast<std::uint8_t>(std::clamp(total[i] >> shift, 0, 255));
    }
}

bool Resampler::makeBand(State& s, std::size_t tile, const Span& span, std::uint8_t* into, std::size_t stride) const {
    const Tile& t = tiles_[tile];
    const std::int32_t first = span.first, end = span.end;
    if (!s.pixels) return false;
    if (s.tileOf != tile) {
        for (std::int32_t x = t.x0; x < t.x1; ++x)
            s.firstAcross[static_cast<std::size_t>(x - t.x0)] =
                across_.tapsOf(x, s.weightsAcross.data() +
                                      static_cast<std::size_t>(x - t.x0) * static_cast<std::size_t>(across_.taps()));
        s.tileOf = tile;
    }
    s.chunkRows = 0;
    const std::int32_t taps = down_.taps();
    const auto width = static_cast<std::size_t>(t.x1 - t.x0) * 3;
    // The window holds box row b at b % taps: a row's boxes follow on from the last row's.
    std::int64_t next = down_.firstOf(first);
    for (std::int32_t y = first; y < end; ++y) {
        const std::int64_t from = down_.tapsOf(y, s.weightsDown.data());
        next = std::max(next, from);
        for (; next < from + taps; ++next) {
            if (!shrinkRow(s, t, next)) return false;
            filterAcross(s, t, s.window.data() + static_cast<std::size_t>(next % taps) * width);
        }
        filterDown(s, t, from, span, into + static_cast<std::size_t>(y - first) * stride);
    }
    return true;
}

bool Resampler::makeRows(std::int32_t first, std::int32_t count, std::uint8_t* into) const {
    if (first < 0 || count < 0 || count > output_.height - first) return false;
    return makeArea({first, first + count, 0, output_.width}, into, static_cast<std::size_t>(output_.width) * 3);
}

bool Resampler::makePixels(std::int32_t row, std::int32_t first, std::int32_t count, std::uint8_t* into) const {
    if (row < 0 || row >= output_.height || first < 0 || count < 0 || count > output_.width - first) return false;
    return makeArea({row, row + 1, first, first + count}, into, static_cast<std::size_t>(count) * 3);
}

bool Resampler::makeArea(const Span& area, std::uint8_t* into, std::size_t stride) const {
    struct Batch {
        std::atomic<std::size_t> left{0};
        std::atomic<bool> failed{false};
        std::mutex mutex;
        std::exception_ptr error;
    } batch;
    const auto piece = [this, &batch, stride](std::size_t tile, const Span& span, std::uint8_t* at) {
        State* state = nullptr;
        try {
            if (!batch.failed.load()) {
                state = pool_->take();
                if (!makeBand(*state, tile, span, at, stride)) batch.failed.store(true);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(batch.mutex);
            if (!batch.error) batch.error = std::current_exception();
            batch.failed.store(true);
        }
        pool_->give(state);
        batch.left.fetch_sub(1);  // the batch's last use here: its caller may return at once
    };
    std::exception_ptr posting;
    for (std::int64_t from = area.first; from < area.end && !posting;) {
        const std::int64_t to = std::min<std::int64_t>(area.end, (from / bandRows_ + 1) * bandRows_);
        for (std::size_t tile = 0; tile < tiles_.size() && !posting; ++tile) {
            const Span span{static_cast<std::int32_t>(from), static_cast<std::int32_t>(to),
                            std::max(area.x0, tiles_[tile].x0), std::min(area.x1, tiles_[tile].x1)};
            if (span.x0 >= span.x1) continue;
            std::uint8_t* at = into + static_cast<std::size_t>(from - area.first) * stride +
                               static_cast<std::size_t>(span.x0 - area.x0) * 3;
            workers_.helpUntil([this] { return pool_->reserve(); });
            batch.left.fetch_add(1);
            try {
                workers_.post([&piece, tile, span, at] { piece(tile, span, at); });
            } catch (...) {
                batch.left.fetch_sub(1);
                pool_->give(nullptr);
                posting = std::current_exception();
            }
        }
        from = to;
    }
    // Every piece posted refers to this frame: all must end before it does.
    workers_.helpUntil([&batch] { return batch.left.load() == 0; });
    if (posting) std::rethrow_exception(posting);
    if (batch.error) std::rethrow_exception(batch.error);
    return !batch.failed.load();
}

}  // namespace engine

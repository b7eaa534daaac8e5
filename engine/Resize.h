// A resize asked for with a conversion: an exact size, or a box the picture is shrunk to fit in
// with its aspect kept (never enlarged), and the output size that makes, rounded as vips rounds.
// The resampling itself is Resampler.h's.
#pragma once

#include "reader/HeaderFile.h"

#include <cstdint>
#include <limits>
#include <string>

namespace engine {

enum class ResizeMode { none, exact, fit };

// How far the box pre-shrink goes before Lanczos: it leaves at least this many times the
// output's resolution to the kernel (vips' and Pillow's reducing gap). Thumbnails leave 1:
// faster, a little softer.
inline constexpr double kReducingGap = 2.0;
inline constexpr double kThumbnailGap = 1.0;

struct ResizeRequest {
    ResizeMode mode = ResizeMode::none;
    reader::ImageSize size;  // exact: the output's; fit: the box's
    bool linear = false;     // in linear light, not in the pair's sRGB values
    double reducingGap = kReducingGap;
};

// Thumbnails' sizes on their longest side: those of the freedesktop thumbnail folders (normal,
// large, x-large, xx-large).
inline constexpr std::int32_t kThumbnailSizes[] = {128, 256, 512, 1024};
inline constexpr std::int32_t kThumbnailSize = 256;

// A side may be at most the widest row the reader makes.
inline constexpr std::int32_t kMaxSide = std::numeric_limits<std::int32_t>::max() / 3;

// The form a size is written in, for messages: "WIDTHxHEIGHT (such as 800x600)".
std::string sizeForm(bool square);

// "800x600", or with `square` also "800" for 800 x 800. False, with the reason, for anything else.
bool parseSize(const std::string& text, bool square, reader::ImageSize& size, std::string& why);
// Why two numbers (Python's tuple) are not a size, or empty when they are one; the caller shows
// what it was given.
std::string sizeRefusal(long long width, long long height);

// The output's size for a picture of `source`: `source` itself when the request leaves it as it
// is (none; a fit of a picture already inside its box; the same size).
reader::ImageSize resizedSize(const ResizeRequest& request, reader::ImageSize source);

}  // namespace engine

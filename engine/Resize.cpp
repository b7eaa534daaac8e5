#include "Resize.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// A side of decimal digits alone, 1 to kMaxSide.
bool parseSide(const std::string& text, std::int32_t& side) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxSide) return false;
    side = static_cast<std::int32_t>(value);
    return true;
}

// vips' rounding of a scaled side (VIPS_ROUND_UINT), and never below one pixel.
std::int32_t scaledSide(std::int32_t side, double scale) {
    const double scaled = std::floor(static_cast<double>(side) * scale + 0.5);
    return static_cast<std::int32_t>(std::clamp(scaled, 1.0, static_cast<double>(side)));
}

}  // namespace

std::string sizeForm(bool square) {
    return square ? "N or WIDTHxHEIGHT (such as 800 or 800x600)" : "WIDTHxHEIGHT (such as 800x600)";
}

bool parseSize(const std::string& text, bool square, reader::ImageSize& size, std::string& why) {
    const std::size_t x = text.find_first_of("xX");
    bool parsed = false;
    if (x == std::string::npos) {
        parsed = square && parseSide(text, size.width);
        size.height = size.width;
    } else {
        parsed = parseSide(text.substr(0, x), size.width) && parseSide(text.substr(x + 1), size.height);
    }
    if (!parsed)
        why = "'" + text + "' is not a size: give " + sizeForm(square) + ", each side 1 to " + std::to_string(kMaxSide);
    return parsed;
}

std::string sizeRefusal(long long width, long long height) {
    if (width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide) return {};
    return "each side must be 1 to " + std::to_string(kMaxSide);
}

reader::ImageSize resizedSize(const ResizeRequest& request, reader::ImageSize source) {
    if (request.mode == ResizeMode::exact) return request.size;
    if (request.mode == ResizeMode::none ||
        (source.width <= request.size.width && source.height <= request.size.height))
        return source;
    // As vips' thumbnail: the larger of the two shrinks keeps the aspect, then each side is
    // scaled by its inverse and rounded.
    const double shrink = std::max(static_cast<double>(source.width) / request.size.width,
                                   static_cast<double>(source.height) / request.size.height);
    return {scaledSide(source.width, 1.0 / shrink), scaledSide(source.height, 1.0 / shrink)};
}

}  // namespace engine

#include "Hints.h"

namespace cli {

std::string withHint(const runtime::Failure& failure, std::optional<layouts::ImageFormat> output) {
    if (!failure.is(runtime::Fault::tooLarge) || !output) return failure.detail;
    // BMP stops at 4 GiB of pixels, JPEG at 65500 a side and WebP at 16383; PPM and TIFF
    // (BigTIFF) go further.
    switch (*output) {
    case layouts::ImageFormat::bmp: return failure.detail + "; choose png or ppm";
    case layouts::ImageFormat::jpeg:
    case layouts::ImageFormat::webp: return failure.detail + "; choose png or tiff";
    default: return failure.detail;
    }
}

}  // namespace cli

// The EXIF orientation of a photograph, and a reader that turns a picture's stored rows upright
// as viewers show it. Free of any codec, so that every reader of pictures with EXIF can use it.
#pragma once

#include "ImageReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lrgb {

// The Orientation tag (274), 1 to 8, of the EXIF block in a JPEG's APP1 segment, from the
// file's first bytes (SOI onwards; the segments before the image data are enough). Empty when
// there is no EXIF block, no such tag, a value outside 1 to 8, or anything in the way is
// damaged: the stored order is then the upright one. Every offset is checked against `bytes`.
std::optional<int> exifOrientation(const std::uint8_t* jpegStart, std::size_t bytes);

// `stored` turned by an EXIF orientation: 1 (or any value outside 2 to 8) gives `stored` itself,
// 2 mirrors each row as it comes, and 3 to 8 (upside down, or a quarter turn) hold the whole
// image, whose memory comes from `limits`' budget before any row is read. Null, with the reason
// in `why`, when that memory is refused.
std::unique_ptr<ImageReader> orientedReader(std::unique_ptr<ImageReader> stored, int orientation,
                                            const ReadLimits& limits, std::string& why);

}  // namespace lrgb

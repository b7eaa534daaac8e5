// A reader that turns a picture's stored rows upright as viewers show it, by its EXIF
// orientation (layouts/Exif.h reads it). Free of any codec, so that every reader of pictures
// with EXIF can use it.
#pragma once

#include "ImageReader.h"
#include "layouts/Exif.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pictures {

// `stored` turned by an EXIF orientation: 1 (or any value outside 2 to 8) gives `stored` itself,
// 2 mirrors each row as it comes, and 3 to 8 (upside down, or a quarter turn) hold the whole
// image, whose memory comes from `limits`' budget before any row is read. Null, with the reason
// in `why`, when that memory is refused.
std::unique_ptr<ImageReader> orientedReader(std::unique_ptr<ImageReader> stored, int orientation,
                                            const ReadLimits& limits, runtime::Failure& why);

}  // namespace pictures

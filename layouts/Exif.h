// The EXIF orientation of a photograph, read from the bytes of its JPEG segments: byte layouts
// only, every offset checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace layouts {

// The Orientation tag (274), 1 to 8, of the EXIF block in a JPEG's APP1 segment, from the
// file's first bytes (SOI onwards; the segments before the image data are enough). Empty when
// there is no EXIF block, no such tag, a value outside 1 to 8, or anything in the way is
// damaged: the stored order is then the upright one. Every offset is checked against `bytes`.
std::optional<int> exifOrientation(const std::uint8_t* jpegStart, std::size_t bytes);

}  // namespace layouts

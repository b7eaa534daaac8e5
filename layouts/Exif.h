// The EXIF orientation of a photograph, read from the bytes of its JPEG segments, and what a
// TIFF's first directory says of its turn and its samples (EXIF's block is a TIFF structure):
// byte layouts only, every offset checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace layouts {

// The Orientation tag (274), 1 to 8, of the EXIF block in a JPEG's APP1 segment, from the
// file's first bytes (SOI onwards; the segments before the image data are enough). Empty when
// there is no EXIF block, no such tag, a value outside 1 to 8, or anything in the way is
// damaged: the stored order is then the upright one. Every offset is checked against `bytes`.
std::optional<int> exifOrientation(const std::uint8_t* jpegStart, std::size_t bytes);

// Reads up to `bytes` at `offset` of a file into `buffer`: the bytes it could read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::uint8_t* buffer, std::size_t bytes)>;

// For a decoder that tells neither (the Windows Imaging Component): a classic TIFF's first
// directory's Orientation (1 to 8), SampleFormat (1 unsigned, 2 signed, 3 floating point;
// the first sample's) and Photometric. Each is empty when absent, out of range or damaged, and
// all for BigTIFF.
inline constexpr unsigned kTiffUnsigned = 1, kTiffSigned = 2, kTiffFloatingPoint = 3, kTiffUntyped = 4;
// LogL and LogLuv store their samples as signed integers of an encoding of their own.
inline constexpr unsigned kTiffLogL = 32844, kTiffLogLuv = 32845;
struct TiffFirstDirectory {
    std::optional<int> orientation;
    std::optional<unsigned> sampleFormat;
    std::optional<unsigned> photometric;
};
TiffFirstDirectory tiffFirstDirectory(const ReadAt& read);

}  // namespace layouts

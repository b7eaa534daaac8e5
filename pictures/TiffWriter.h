// TIFF output: 8-bit RGB in strips of a fixed number of rows, so the file is the same for any
// number of threads. Each strip (or, for a row wider than a strip's share, each piece of its one
// row) is read, run through the horizontal predictor and compressed on its own worker; the
// results go out in order through libtiff as raw strips, and libtiff writes the directory.
// Memory is the workers' slots, whatever the image's size.
#pragma once

#include "ImageWriters.h"

#include <cstdint>

namespace pictures {

// About this much of the image's bytes to a strip: large enough that a strip's deflate loses
// little to its fresh start, small enough that the strips in flight stay far below 64 MB.
constexpr std::uint64_t kTiffStripBytes = 512 * 1024;

// Rows in each strip: as many whole rows as fit kTiffStripBytes, at least one.
std::uint32_t tiffRowsPerStrip(std::int32_t width, std::int32_t height);

// Whether a TIFF of this image needs BigTIFF's 64-bit offsets. Decided before anything is
// written, so on what the file could come to: the header, every strip at the most its
// compression can make of it (stored deflate blocks; 12-bit LZW codes of single bytes), and the
// directory with its two tables of strips. Over 4 GiB - 1, the largest offset classic TIFF holds,
// it is BigTIFF. `profileBytes`: an embedded ICC profile's, which the directory holds too.
bool tiffNeedsBigTiff(std::int32_t width, std::int32_t height, TiffCompression compression,
                      std::uint64_t profileBytes = 0);

bool writeTiff(const WriteJob& job, runtime::Failure& why);

}  // namespace pictures

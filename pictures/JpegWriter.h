// Baseline JPEG on every core. The image is cut into bands of whole MCU rows, of a height
// that depends on the width and the subsampling alone (never on the threads); each band is
// encoded on a worker by libjpeg as a JPEG of its own, with the same quantisation and the
// standard Huffman tables, and the bands' entropy-coded data are joined behind the first
// band's headers with a restart marker between bands: the restart interval is one band, so the
// file is the one a single pass with that interval writes, byte for byte.
#pragma once

#include "ImageWriters.h"

#include <cstddef>
#include <cstdint>

namespace pictures {

// libjpeg's own limit (JPEG_MAX_DIMENSION), a little under the frame header's 16 bits.
constexpr std::int32_t kJpegMaxSide = 65500;

// Pixel bytes a band holds at most, unless one MCU row is more. libjpeg's start and end of a
// band cost about a tenth of the band's time at 1 MiB; the bands in flight are held encoded,
// and noise at quality 100 and 4:4:4 encodes to 1.4 times its pixels, so larger bands would
// pass the memory goal with all cores.
constexpr std::size_t kJpegBandBytes = 2 * 1024 * 1024;

// Rows of a band: a whole number of MCU rows (16 rows for 4:2:0, 8 otherwise), at least one,
// and few enough that the band's MCUs fit the restart interval's 16 bits.
std::int32_t jpegBandRows(std::int32_t width, ChromaSubsampling subsampling, std::size_t bandBytes = kJpegBandBytes);

// Writes the whole JPEG to `out` (not committed). False, with the reason in `why`, when a side
// is over kJpegMaxSide, on a failed read or write, or when `cancelled` is seen. `bytesDone`
// grows by the pixel bytes of each encoded band.
bool writeJpeg(const WriteJob& job, runtime::Failure& why, std::size_t bandBytes = kJpegBandBytes);

}  // namespace pictures

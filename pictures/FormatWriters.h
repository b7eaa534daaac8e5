// The writers writeImage dispatches to, one unit each, all with writeImage's signature but
// the format. Internal to pictures/.
#pragma once

#include "ImageWriters.h"

#include <cstddef>

namespace pictures {

// Big enough that each block costs few system calls, small enough to stay in cache; below the
// output file's own buffer, so a block always fits it.
inline constexpr std::size_t kBlockBytes = 512 * 1024;

bool writeBmp(const WriteJob& job, runtime::Failure& why);
bool writePpm(const WriteJob& job, runtime::Failure& why);
#if defined(_WIN32)
// Through the Windows Imaging Component's encoders (WicWriter.cpp).
bool writeJpeg(const WriteJob& job, runtime::Failure& why);
bool writeTiff(const WriteJob& job, runtime::Failure& why);
#endif
#if LRGB_HAVE_WEBP
// Through libwebp, the picture whole (WebpWriter.cpp).
bool writeWebp(const WriteJob& job, runtime::Failure& why);
#endif

}  // namespace pictures

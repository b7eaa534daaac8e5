// lrgb pack's JPEG reader on arbitrary bytes after a JPEG's first three, as
// fuzzing::checkImageFile says, EXIF orientation applied; and the EXIF parser on the same bytes,
// which gives 1 to 8 or nothing. The budget is small: a tiny file may claim a large image that
// decodes, all grey, and a turned one is decoded whole before its first row.
#include "FuzzFiles.h"
#include "ImageChecks.h"
#include "pictures/Orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return 0;
    const std::optional<int> orientation = layouts::exifOrientation(data, size);
    if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
    fuzzing::checkImageFile(fuzzing::writeFile("jpeg", data, size), std::uint64_t{8} << 20);
    return 0;
}

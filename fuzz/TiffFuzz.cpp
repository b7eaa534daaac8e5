// lrgb pack's TIFF reader on arbitrary bytes that start as a TIFF does, as
// fuzzing::checkImageFile says; the memory budget also caps libtiff's own allocations.
#include "FuzzFiles.h"
#include "ImageChecks.h"
#include "pictures/FormatReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Other first bytes go to the other readers, which image_fuzz covers.
    if (size < 4 || !layouts::signatures::tiff(data)) return 0;
    fuzzing::checkImageFile(fuzzing::writeFile("image.tif", data, size));
    return 0;
}

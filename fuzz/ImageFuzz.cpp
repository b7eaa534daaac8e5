// lrgb pack's picture readers on arbitrary bytes, as fuzzing::checkImageFile says.
#include "FuzzFiles.h"
#include "ImageChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::checkImageFile(fuzzing::writeFile("image", data, size));
    return 0;
}

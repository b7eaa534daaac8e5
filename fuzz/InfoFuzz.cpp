// lrgb info on arbitrary pairs: the verdict must agree with the sizes it reports, and the JSON
// and text forms must come out whole.
#include "FuzzFiles.h"
#include "engine/PairReport.h"

#include <cstdlib>

// The input becomes a header file and a pixel file that share a stem, and only the pixel path goes
// to inspectPair. A broken check aborts, so the fuzzer records that input as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::PairBytes pair = fuzzing::splitPair(data, size);
    // Fixed names: each run overwrites the last one's files. Input bytes 2, 0, 'a', 'b', 'c' give
    // the header "ab" and one pixel byte.
    fuzzing::writeFile("info.ipr", pair.header, pair.headerSize);
    const std::string pixels = fuzzing::writeFile("info.rgb", pair.pixels, pair.pixelSize);

    const reader::PairInspection info = reader::inspectPair(pixels);
    // Tested first in the cases below, so neither optional is dereferenced while unset.
    const bool sized = info.expectedBytes.has_value() && info.actualBytes.has_value();
    switch (info.status) {
    case reader::PairStatus::ok:
        if (!sized || *info.expectedBytes != *info.actualBytes) std::abort();
        break;
    case reader::PairStatus::shortFile:
        if (!sized || *info.expectedBytes <= *info.actualBytes) std::abort();
        break;
    case reader::PairStatus::empty:
        if (!sized || *info.actualBytes != 0) std::abort();
        break;
    case reader::PairStatus::longFile:
        if (!sized || *info.expectedBytes >= *info.actualBytes) std::abort();
        break;
    case reader::PairStatus::sizeInvalid:
        // Sides 0 and 5 may come with an expected size; two positive sides may not.
        if (!info.width || !info.height || (*info.width > 0 && *info.height > 0 && info.expectedBytes)) std::abort();
        break;
    case reader::PairStatus::pixelsMissing: std::abort();  // the pixel file was just written
    default:
        if (info.width || info.expectedBytes) std::abort();
    }
    // Holds whatever the verdict, but only when a size was reported.
    if (info.actualBytes && *info.actualBytes != pair.pixelSize) std::abort();
    const std::string json = engine::toJson(info);
    // A trailing newline would fail too.
    if (json.front() != '{' || json.back() != '}' || json.find('\n') != std::string::npos) std::abort();
    if (engine::toText(info).empty()) std::abort();
    return 0;
}

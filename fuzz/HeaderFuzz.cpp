// The header parser on arbitrary bytes: fed whole and fed in pieces it must agree, and a
// verdict of ok must mean the text really starts with two in-range numbers.
#include "reader/HeaderFile.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    reader::ImageSize whole{};
    const reader::HeaderStatus status = reader::parseHeaderText(text, whole);

    reader::HeaderParser pieces;
    for (std::size_t at = 0, step = 1; at < size; at += step, step = step * 2 + 1) {
        if (!pieces.feed(text.data() + at, std::min(step, size - at))) break;
    }
    if (pieces.finish() != status) std::abort();
    if (status == reader::HeaderStatus::ok) {
        if (pieces.size().width != whole.width || pieces.size().height != whole.height) std::abort();
        // The same numbers printed and parsed again must come back.
        reader::ImageSize again{};
        const std::string printed = std::to_string(whole.width) + " " + std::to_string(whole.height);
        if (reader::parseHeaderText(printed, again) != reader::HeaderStatus::ok || again.width != whole.width ||
            again.height != whole.height)
            std::abort();
    }
    return 0;
}

/*
 * Builds the name by length alone, so a path of exactly four bytes gives ".ipr" with no stem.
 */
#include "HeaderName.h"

namespace reader {

std::optional<std::string> headerNameFor(std::string_view pixelPath) {
    constexpr std::string_view kExtension = ".ipr";
    if (pixelPath.size() < kExtension.size()) return std::nullopt;
    std::string name(pixelPath.substr(0, pixelPath.size() - kExtension.size()));
    name += kExtension;
    return name;
}

}  // namespace reader

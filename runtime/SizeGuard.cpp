/*
 * Formats byte counts for people and words the refusal of an output too large for its input.
 */
#include "SizeGuard.h"

#include <cstdio>

namespace runtime {

std::string sizeText(std::uint64_t bytes) {
    char text[32];
    // The unit is chosen before rounding, so 999999 gives "1000.0 KB".
    if (bytes >= 1000 * 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    else if (bytes >= 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    else if (bytes >= 1000)
        std::snprintf(text, sizeof text, "%.1f KB", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

std::string SizeGuard::refusal(std::uint64_t inputBytes, std::uint64_t outputBytes) const {
    // For 2000000 bytes of input, an output of 2000000000 gives 1999999 below and passes; one byte
    // more gives 2000000 and is refused.
    if (allowLarge || outputBytes <= kFreeBytes) return {};
    // By division, so no product can overflow; exactly kMaxGrowth times is still allowed.
    if ((outputBytes - 1) / kMaxGrowth < inputBytes) return {};
    return sizeText(outputBytes) + " from " + sizeText(inputBytes) + " of input is over " + std::to_string(kMaxGrowth) +
           " times its size" + (lifted ? std::string("; ") + lifted + " makes it anyway" : std::string());
}

}  // namespace runtime

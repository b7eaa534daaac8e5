// A small file must not make a huge job. Like a decompression-bomb limit: an output more than
// kMaxGrowth times the bytes its input really holds, and over kFreeBytes, is refused before any
// work unless the user allows it. A complete pair, or a picture whose pixels really are in the
// file (an uncompressed BMP or PPM), never comes near the ratio.
#pragma once

#include <cstdint>
#include <string>

namespace runtime {

// A size for people: "812 bytes", "3.4 KB", "1.2 GB" (powers of 1000).
std::string sizeText(std::uint64_t bytes);

struct SizeGuard {
    // A deflate stream expands at most about 1032 times: a real picture stays below this unless
    // it is nearly one colour.
    static constexpr std::uint64_t kMaxGrowth = 1000;
    // Anything below this is made whatever its input, as a short pair always was.
    static constexpr std::uint64_t kFreeBytes = 1000 * 1000 * 1000;
    bool allowLarge = false;
    // How the front end's user lifts the guard ("--allow-large", "allow_large=True"), told in
    // every refusal; the library names no front end's option itself.
    const char* lifted = nullptr;

    // Why `outputBytes` may not be made from `inputBytes`, or empty when they may.
    std::string refusal(std::uint64_t inputBytes, std::uint64_t outputBytes) const;
};

}  // namespace runtime

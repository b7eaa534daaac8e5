// Deflate for one segment of a PNG's image data, and the checksums of its zlib stream. Each
// segment is compressed on its own, with no history before it, and every segment but the last
// ends on a byte boundary (a sync flush), so the segments' outputs simply join into one stream.
#pragma once

#include "runtime/Failure.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pictures {

class SegmentDeflater {
public:
    virtual ~SegmentDeflater() = default;
    // Appends the raw deflate of `bytes` to `out`; `last` finishes the stream. False, with the
    // reason in `why`, when the library fails.
    virtual bool deflate(const std::uint8_t* bytes, std::size_t count, bool last, std::vector<std::uint8_t>& out,
                         runtime::Failure& why) = 0;
};

// ISA-L for the fast levels where this build has it, zlib otherwise; level 0 stores.
std::unique_ptr<SegmentDeflater> makeDeflater(int level);
// "isa-l" or "zlib": which library `makeDeflater(level)` uses.
const char* deflateLibraryFor(int level);
// For callers whose segments are mostly whole streams (TIFF's strips): where this build has
// libdeflate, it compresses each segment that ends a stream, smaller than zlib's same level and
// faster; the segments before it (pieces of a long stream) go through zlib.
std::unique_ptr<SegmentDeflater> makeWholeStreamDeflater(int level);

std::uint32_t adler32(std::uint32_t running, const std::uint8_t* bytes, std::size_t count);
// The Adler-32 of A followed by B, from their own values and B's length.
std::uint32_t combineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

}  // namespace pictures

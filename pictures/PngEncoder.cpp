#include "PngEncoder.h"

#include "runtime/OrderedPieces.h"
#include "layouts/PngContainer.h"
#include "PngDeflate.h"
#include "runtime/RowSegments.h"
#include "SourceRows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <zlib.h>

namespace pictures {

namespace {

// A slot's buffers and deflater, kept from one segment to the next, and the segment's share of
// the stream's Adler-32, combined in order when it is taken.
struct PngScratch final : runtime::PieceScratch {
    int deflateLevel = -1;
    std::unique_ptr<SegmentDeflater> deflater;
    std::vector<std::uint8_t> pixels, filtered, sample, chunk;
    std::uint32_t adler = 1;
    std::uint64_t filteredBytes = 0;
    SourceRows source;
};

struct Encoding {
    const SourceImage& image;
    const PngPlan& plan;
    runtime::SegmentLayout layout;
};

// Reads, filters, deflates and wraps one segment as an IDAT chunk in the slot's scratch.
bool encodeSegment(const Encoding& e, std::uint64_t k, PngScratch& s, runtime::Failure& why) {
    const runtime::Segment seg = e.layout.at(k);
    const std::uint64_t rowBytes = e.layout.rowBytes();
    if (!s.source.open(e.image, why)) return false;
    SourceRows& pixels = s.source;
    const bool startsRows = seg.offset == 0;
    // One pixel to the left when the span does not start its row.
    const std::uint64_t left = startsRows ? 0 : runtime::kRgbPixelBytes;
    const std::uint64_t span = left + seg.length;
    const auto rows = static_cast<std::uint64_t>(seg.rows);
    std::uint8_t* raw = nullptr;
    bool readOk = true;
    // Layout: the row above, then the segment's rows, each `span` bytes.
    if (!e.layout.piecesOfRows()) {
        raw = runtime::sized(s.pixels, (rows + 1) * rowBytes);
        if (seg.row == 0) {
            std::memset(raw, 0, static_cast<std::size_t>(rowBytes));
            readOk = pixels.readRows(0, seg.rows, raw + rowBytes);
        } else {
            readOk = pixels.readRows(seg.row - 1, seg.rows + 1, raw);
        }
    } else {
        raw = runtime::sized(s.pixels, 2 * span);
        const std::uint64_t at = static_cast<std::uint64_t>(seg.row) * rowBytes + seg.offset - left;
        if (seg.row == 0)
            std::memset(raw, 0, static_cast<std::size_t>(span));
        else
            readOk = pixels.readBytes(at - rowBytes, static_cast<std::size_t>(span), raw);
        readOk = readOk && pixels.readBytes(at, static_cast<std::size_t>(span), raw + span);
    }
    if (!readOk) {
        why = {runtime::Fault::io, "cannot read " + e.image.pixelPath};
        return false;
    }

    // A row's filter is chosen from its first segment's worth of bytes, so every piece of a
    // wide row makes the same choice.
    const auto filterOf = [&](const std::uint8_t* row, const std::uint8_t* above) {
        if (e.plan.filter) return *e.plan.filter;
        if (startsRows) return layouts::cheapestFilter(row, above, static_cast<std::size_t>(seg.length));
        std::uint8_t* head = runtime::sized(s.sample, 2 * e.layout.pieceBytes());
        const std::uint64_t rowStart = static_cast<std::uint64_t>(seg.row) * rowBytes;
        const auto n = static_cast<std::size_t>(e.layout.pieceBytes());
        if (seg.row == 0)
            std::memset(head, 0, n);
        else
            pixels.readBytes(rowStart - rowBytes, n, head);
        pixels.readBytes(rowStart, n, head + n);
        return layouts::cheapestFilter(head + n, head, n);
    };

    const std::uint64_t filteredRow = (startsRows ? 1 : 0) + seg.length;
    std::uint8_t* out = runtime::sized(s.filtered, rows * filteredRow);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint8_t* above = raw + r * span;
        const std::uint8_t* row = above + span;
        const layouts::PngFilter filter = filterOf(row + left, above + left);
        std::uint8_t* to = out + r * filteredRow;
        if (startsRows) *to++ = static_cast<std::uint8_t>(filter);
        layouts::filterSpan(filter, row + left, above + left, static_cast<std::size_t>(seg.length), !startsRows, to);
    }
    const auto filteredBytes = static_cast<std::size_t>(rows * filteredRow);
    s.filteredBytes = filteredBytes;
    s.adler = adler32(1, out, filteredBytes);

    if (!s.deflater || s.deflateLevel != e.plan.deflateLevel) {
        s.deflater = makeDeflater(e.plan.deflateLevel);
        s.deflateLevel = e.plan.deflateLevel;
    }
    s.chunk.clear();
    const std::size_t begun = layouts::png::beginChunk(s.chunk, "IDAT");
    if (k == 0) {
        // The zlib header: deflate with a 32 KiB window, and a hint of the effort spent.
        const std::uint8_t flags = e.plan.deflateLevel <= 1   ? 0x01
                                   : e.plan.deflateLevel < 6  ? 0x5E
                                   : e.plan.deflateLevel == 6 ? 0x9C
                                                              : 0xDA;
        s.chunk.push_back(0x78);
        s.chunk.push_back(flags);
    }
    if (!s.deflater->deflate(out, filteredBytes, k + 1 == e.layout.count(), s.chunk, why)) return false;
    layouts::png::sealChunk(s.chunk, begun);
    return true;
}

// The iCCP chunk's zlib stream of the profile, at zlib's smallest: a profile is small, and one
// level always gives the same bytes. Empty for no profile.
bool deflateProfile(const std::vector<std::uint8_t>& profile, std::vector<std::uint8_t>& deflated,
                    runtime::Failure& why) {
    deflated.clear();
    if (profile.empty()) return true;
    uLongf size = compressBound(static_cast<uLong>(profile.size()));
    deflated.resize(size);
    if (compress2(deflated.data(), &size, profile.data(), static_cast<uLong>(profile.size()), 9) != Z_OK) {
        why = {runtime::Fault::noMemory, "not enough memory to compress the ICC profile"};
        return false;
    }
    deflated.resize(size);
    return true;
}

}  // namespace

// Chosen from bench/png_plans on photographs and illustrations: at the default level, UP
// compresses within 1-3% of the cheapest filter per row and runs 20-30% faster; everywhere
// else the cheapest filter per row gives the smallest output for a few percent more time.
PngPlan planForLevel(int level) {
    if (level <= 0) return {layouts::PngFilter::none, 0};
    if (level == 1) return {layouts::PngFilter::up, 1};
    return {std::nullopt, level};
}

bool writePng(const WriteJob& job, const PngPlan& plan, runtime::Failure& why, std::size_t segmentBytes) {
    if (job.image.width <= 0 || job.image.height <= 0) {
        why = {runtime::Fault::tooLarge, "a PNG cannot hold " + std::to_string(job.image.width) + " x " +
                                             std::to_string(job.image.height) + " pixels"};
        return false;
    }
    const Encoding e{job.image, plan, runtime::SegmentLayout(job.image.width, job.image.height, segmentBytes)};
    std::vector<std::uint8_t> deflatedProfile;
    if (!deflateProfile(job.options.iccProfile, deflatedProfile, why)) return false;
    const std::vector<std::uint8_t> start = layouts::png::startOfFile(
        static_cast<std::uint32_t>(job.image.width), static_cast<std::uint32_t>(job.image.height), deflatedProfile);
    if (!job.out.write(start.data(), start.size())) {
        why = outputFailure(job.out);
        return false;
    }

    const auto make = [&](std::uint64_t k, runtime::Slot& slot, runtime::Failure& segmentWhy) {
        const runtime::Segment seg = e.layout.at(k);
        if (!encodeSegment(e, k, runtime::scratchOf<PngScratch>(slot), segmentWhy)) return false;
        job.bytesDone.fetch_add(static_cast<std::uint64_t>(seg.rows) * seg.length, std::memory_order_relaxed);
        return true;
    };
    std::uint32_t adler = 1;
    const auto take = [&](std::uint64_t, runtime::Slot& slot) {
        const auto& segment = static_cast<const PngScratch&>(*slot.scratch);
        adler = combineAdler32(adler, segment.adler, segment.filteredBytes);
        return job.out.write(segment.chunk.data(), segment.chunk.size());
    };
    // No cap of its own: a segment is small, so the workers' slots bound the memory.
    if (!runtime::makePiecesInOrder(job.workers, e.layout.count(), std::numeric_limits<std::size_t>::max(),
                                    job.cancelled, "PNG encoder", make, take, why)) {
        if (!job.out.ok()) why = outputFailure(job.out);
        if (!why) why = {runtime::Fault::io, "the PNG encoder failed"};
        return false;
    }
    std::uint8_t trailer[4];
    layouts::png::putBigEndian32(trailer, adler);
    std::vector<std::uint8_t> end;
    // The stream's Adler-32 is known only once every segment is in: it gets an IDAT of its own.
    layouts::png::appendChunk(end, "IDAT", trailer, sizeof trailer);
    layouts::png::appendChunk(end, "IEND", nullptr, 0);
    job.out.write(end.data(), end.size());
    if (!job.out.ok()) {
        why = outputFailure(job.out);
        return false;
    }
    return true;
}

}  // namespace pictures

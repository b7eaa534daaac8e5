#include "TiffWriter.h"

#include "PngDeflate.h"
#include "runtime/OrderedPieces.h"
#include "layouts/PngFilters.h"
#include "runtime/RowSegments.h"
#include "TiffLzw.h"
#include "SourceRows.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace pictures {

namespace {

// Level 7, through libdeflate: the fastest that is no larger than vips' zlib level 6 with the
// same predictor on the benchmark's pictures. On predicted rows ISA-L's fast levels come out up to
// a third larger; libdeflate's level 6 is 2.8% larger on an enlarged illustration (Altai,
// 17760 x 9990: vips 28.47 MB, libdeflate 6 29.27, zlib 6 28.38, libdeflate 7 28.05).
constexpr int kDeflateLevel = 7;
constexpr std::uint64_t kClassicLimit = 0xFFFFFFFFu;

// Every strip gets its own zlib stream: the two header bytes (deflate, 32 KiB window, and the
// effort's hint zlib gives levels 7 to 9), then the deflate, then the Adler-32 of what was deflated.
constexpr std::uint8_t kZlibHeader[] = {0x78, 0xDA};

runtime::SegmentLayout stripLayout(std::int32_t width, std::int32_t height) {
    return runtime::SegmentLayout(width, height, static_cast<std::size_t>(kTiffStripBytes));
}

std::uint64_t stripOf(const runtime::SegmentLayout& layout, std::uint64_t k) {
    return layout.piecesOfRows() ? k / layout.piecesPerRow() : k;
}

// libtiff writes through these: appends go to the output's buffer, and the one write behind
// the end (the header's pointer to the directory, written last) goes to its place.
struct TiffSink {
    writer::OutputFile& out;
    std::uint64_t size = 0, position = 0;
    std::string libraryMessage;
};

// libtiff reads nothing back while it writes a new file.
tmsize_t sinkRead(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t sinkWrite(thandle_t handle, void* data, tmsize_t count) {
    auto& sink = *static_cast<TiffSink*>(handle);
    if (count < 0) return -1;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto n = static_cast<std::uint64_t>(count);
    if (sink.position < sink.size) {
        const std::uint64_t inside = std::min(n, sink.size - sink.position);
        if (!sink.out.rewrite(sink.position, bytes, static_cast<std::size_t>(inside))) return -1;
        sink.position += inside;
        bytes += inside;
        n -= inside;
    }
    // libtiff starts its directory on an even offset: the gap reads as a zero.
    static constexpr std::uint8_t kZeros[8] = {};
    while (sink.position > sink.size) {
        const std::uint64_t gap = std::min<std::uint64_t>(sink.position - sink.size, sizeof kZeros);
        if (!sink.out.write(kZeros, static_cast<std::size_t>(gap))) return -1;
        sink.size += gap;
    }
    if (n > 0 && !sink.out.write(bytes, static_cast<std::size_t>(n))) return -1;
    sink.position += n;
    sink.size = std::max(sink.size, sink.position);
    return count;
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence) {
    auto& sink = *static_cast<TiffSink*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? sink.position : whence == SEEK_END ? sink.size : 0;
    sink.position = base + offset;
    return sink.position;
}

int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t handle) { return static_cast<TiffSink*>(handle)->size; }
int sinkMap(thandle_t, void**, toff_t*) { return 0; }
void sinkUnmap(thandle_t, void*, toff_t) {}

int keepLibraryMessage(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto& sink = *static_cast<TiffSink*>(user);
    if (sink.libraryMessage.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        sink.libraryMessage = std::string("libtiff: ") + (module != nullptr ? std::string(module) + ": " : "") + text;
    }
    return 1;  // handled: the process-wide handlers stay quiet
}

class TiffOpenOptions {
public:
    TiffOpenOptions() : options_(TIFFOpenOptionsAlloc()) {}
    ~TiffOpenOptions() {
        if (options_ != nullptr) TIFFOpenOptionsFree(options_);
    }
    TiffOpenOptions(const TiffOpenOptions&) = delete;
    TiffOpenOptions& operator=(const TiffOpenOptions&) = delete;
    TIFFOpenOptions* get() const { return options_; }

private:
    TIFFOpenOptions* options_;
};

// Frees libtiff's state without the flush TIFFClose would try: a file that failed is never
// finished, and its output is dropped unnamed.
class TiffHandle {
public:
    explicit TiffHandle(TIFF* tiff) : tiff_(tiff) {}
    ~TiffHandle() {
        if (tiff_ != nullptr) TIFFCleanup(tiff_);
    }
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    TIFF* get() const { return tiff_; }

private:
    TIFF* tiff_;
};

// A slot's buffers and compressors, kept from one segment to the next, and the segment it made.
struct TiffScratch final : runtime::PieceScratch {
    std::unique_ptr<SegmentDeflater> deflater;
    std::unique_ptr<LzwEncoder> lzw;
    std::vector<std::uint8_t> pixels, predicted, packed;
    std::uint64_t bits = 0;   // LZW: the codes' bits in `packed`
    std::uint32_t adler = 1;  // deflate: of the predicted bytes
    std::uint64_t predictedBytes = 0;
    SourceRows source;
};

struct Encoding {
    const SourceImage& image;
    TiffCompression compression;
    runtime::SegmentLayout layout;
};

// Reads, predicts and compresses segment k into the slot's `packed`.
bool encodeSegment(const Encoding& e, std::uint64_t k, TiffScratch& s, runtime::Failure& why) {
    const runtime::Segment seg = e.layout.at(k);
    const std::uint64_t rowBytes = e.layout.rowBytes();
    if (!s.source.open(e.image, why)) return false;
    SourceRows& pixels = s.source;
    const bool startsStrip = seg.offset == 0;
    const bool endsStrip = seg.offset + seg.length == rowBytes;
    const auto rows = static_cast<std::uint64_t>(seg.rows);
    // A piece that does not start its row brings the pixel to its left, for the predictor.
    const std::uint64_t left = startsStrip ? 0 : runtime::kRgbPixelBytes;
    const std::uint64_t span = left + seg.length;
    std::uint8_t* raw = runtime::sized(s.pixels, rows * span);
    const bool readOk = e.layout.piecesOfRows()
                            ? pixels.readBytes(static_cast<std::uint64_t>(seg.row) * rowBytes + seg.offset - left,
                                               static_cast<std::size_t>(span), raw)
                            : pixels.readRows(seg.row, seg.rows, raw);
    if (!readOk) {
        why = {runtime::Fault::io, "cannot read " + e.image.pixelPath};
        return false;
    }
    s.packed.clear();
    const auto bytes = static_cast<std::size_t>(rows * seg.length);
    if (e.compression == TiffCompression::none) {
        s.packed.assign(raw + left, raw + left + bytes);
        return true;
    }
    // The horizontal predictor is PNG's Sub filter on 3-byte pixels.
    std::uint8_t* predicted = runtime::sized(s.predicted, bytes);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = raw + r * span + left;
        layouts::filterSpan(layouts::PngFilter::sub, row, row, static_cast<std::size_t>(seg.length), !startsStrip,
                            predicted + r * seg.length);
    }
    s.predictedBytes = bytes;
    if (e.compression == TiffCompression::lzw) {
        if (!s.lzw) s.lzw = std::make_unique<LzwEncoder>();
        s.bits = s.lzw->encode(predicted, bytes, startsStrip, endsStrip, s.packed);
        return true;
    }
    if (!s.deflater) s.deflater = makeWholeStreamDeflater(kDeflateLevel);
    if (startsStrip) s.packed.assign(std::begin(kZlibHeader), std::end(kZlibHeader));
    s.adler = adler32(1, predicted, bytes);
    return s.deflater->deflate(predicted, bytes, endsStrip, s.packed, why);
}

// Puts each finished segment into its strip, in order. A strip cut into pieces is joined here:
// deflate pieces end on byte boundaries and their checksums combine; LZW pieces join bit to bit.
class StripAssembler {
public:
    StripAssembler(TIFF* tiff, const runtime::SegmentLayout& layout, TiffCompression compression)
        : tiff_(tiff), layout_(layout), compression_(compression) {}

    bool add(std::uint64_t k, const TiffScratch& piece) {
        const std::vector<std::uint8_t>& packed = piece.packed;
        const runtime::Segment seg = layout_.at(k);
        const bool startsStrip = seg.offset == 0, endsStrip = seg.offset + seg.length == layout_.rowBytes();
        const auto strip = static_cast<std::uint32_t>(stripOf(layout_, k));
        if (startsStrip) adler_ = 1;
        if (compression_ == TiffCompression::lzw && !(startsStrip && endsStrip)) {
            joined_.clear();
            joiner_.append(packed.data(), piece.bits, joined_);
            if (endsStrip) joiner_.finish(joined_);
            return writeRaw(strip, joined_);
        }
        if (!writeRaw(strip, packed)) return false;
        if (compression_ == TiffCompression::deflate) {
            adler_ = combineAdler32(adler_, piece.adler, piece.predictedBytes);
            if (endsStrip) {
                const std::uint8_t trailer[4] = {
                    static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                    static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
                return TIFFWriteRawStrip(tiff_, strip, const_cast<std::uint8_t*>(trailer), sizeof trailer) ==
                       sizeof trailer;
            }
        }
        return true;
    }

private:
    // Writes to a strip already begun append to it.
    bool writeRaw(std::uint32_t strip, const std::vector<std::uint8_t>& bytes) {
        if (bytes.empty()) return true;
        const auto n = static_cast<tmsize_t>(bytes.size());
        return TIFFWriteRawStrip(tiff_, strip, const_cast<std::uint8_t*>(bytes.data()), n) == n;
    }

    TIFF* tiff_;
    const runtime::SegmentLayout& layout_;
    TiffCompression compression_;
    std::uint32_t adler_ = 1;
    BitJoiner joiner_;
    std::vector<std::uint8_t> joined_;
};

std::uint16_t tiffTagOf(TiffCompression compression) {
    switch (compression) {
    case TiffCompression::deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::lzw: return COMPRESSION_LZW;
    case TiffCompression::none: return COMPRESSION_NONE;
    }
    return COMPRESSION_NONE;
}

bool describeImage(TIFF* tiff, const SourceImage& image, TiffCompression compression,
                   const std::vector<std::uint8_t>& profile) {
    return TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
           TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
           TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
           TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, tiffRowsPerStrip(image.width, image.height)) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, tiffTagOf(compression)) &&
           (compression == TiffCompression::none || TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL)) &&
           (profile.empty() ||
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.data()));
}

}  // namespace

std::uint32_t tiffRowsPerStrip(std::int32_t width, std::int32_t height) {
    return static_cast<std::uint32_t>(stripLayout(width, height).rowsPerSegment());
}

bool tiffNeedsBigTiff(std::int32_t width, std::int32_t height, TiffCompression compression,
                      std::uint64_t profileBytes) {
    const runtime::SegmentLayout layout = stripLayout(width, height);
    const std::uint64_t imageBytes = layout.rowBytes() * static_cast<std::uint64_t>(height);
    const std::uint64_t segments = layout.count();
    const std::uint64_t strips = layout.piecesOfRows() ? static_cast<std::uint64_t>(height) : segments;
    std::uint64_t stripsBound = imageBytes;
    // What each compression can add, at most, to a segment of n bytes (a deflate stream that
    // falls back to stored blocks: 5 bytes per block and its flush; generously rounded up).
    if (compression == TiffCompression::deflate) stripsBound += imageBytes / 1024 + segments * 64;
    if (compression == TiffCompression::lzw)
        stripsBound = LzwEncoder::bound(imageBytes) + segments * LzwEncoder::bound(0);
    constexpr std::uint64_t kHeaderBytes = 16, kTagsBytes = 4096;
    const std::uint64_t directoryBytes = kTagsBytes + profileBytes + strips * 2 * sizeof(std::uint64_t);
    return kHeaderBytes + stripsBound + directoryBytes > kClassicLimit;
}

bool writeTiff(const WriteJob& job, runtime::Failure& why) {
    if (job.image.width <= 0 || job.image.height <= 0) {
        why = {runtime::Fault::tooLarge, "a TIFF cannot hold " + std::to_string(job.image.width) + " x " +
                                             std::to_string(job.image.height) + " pixels"};
        return false;
    }
    const TiffCompression compression = job.options.tiffCompression;
    TiffSink sink{job.out, 0, 0, {}};
    TiffOpenOptions openOptions;
    if (openOptions.get() == nullptr) {
        why = {runtime::Fault::noMemory, "libtiff: out of memory"};
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(openOptions.get(), keepLibraryMessage, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(openOptions.get(), keepLibraryMessage, &sink);
    // Little-endian always, so the file is the same on any machine.
    const char* mode =
        tiffNeedsBigTiff(job.image.width, job.image.height, compression, job.options.iccProfile.size()) ? "w8l" : "wl";
    const TiffHandle tiff(TIFFClientOpenExt("lrgb", mode, &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize,
                                            sinkMap, sinkUnmap, openOptions.get()));
    const auto failure = [&](const char* fallback) {
        why = !job.out.ok()
                  ? outputFailure(job.out)
                  : runtime::Failure{runtime::Fault::io, !sink.libraryMessage.empty() ? sink.libraryMessage : fallback};
        return false;
    };
    if (tiff.get() == nullptr) return failure("libtiff cannot start a file");
    if (!describeImage(tiff.get(), job.image, compression, job.options.iccProfile))
        return failure("libtiff refuses the image's fields");

    const Encoding e{job.image, compression, stripLayout(job.image.width, job.image.height)};
    StripAssembler assembler(tiff.get(), e.layout, compression);
    bool written = true;
    const auto make = [&e, &job](std::uint64_t k, runtime::Slot& slot, runtime::Failure& pieceWhy) {
        if (!encodeSegment(e, k, runtime::scratchOf<TiffScratch>(slot), pieceWhy)) return false;
        const runtime::Segment seg = e.layout.at(k);
        job.bytesDone.fetch_add(static_cast<std::uint64_t>(seg.rows) * seg.length, std::memory_order_relaxed);
        return true;
    };
    const auto take = [&](std::uint64_t k, runtime::Slot& slot) {
        written = assembler.add(k, *static_cast<const TiffScratch*>(slot.scratch.get()));
        return written;
    };
    // The workers' slots bound the strips in flight.
    if (!runtime::makePiecesInOrder(job.workers, e.layout.count(), std::numeric_limits<std::size_t>::max(),
                                    job.cancelled, "TIFF encoder", make, take, why)) {
        if (!written) return failure("libtiff cannot write a strip");
        if (!why) why = {runtime::Fault::io, "the TIFF encoder failed"};
        return false;
    }
    if (TIFFFlush(tiff.get()) != 1) return failure("libtiff cannot write the directory");
    if (!job.out.ok()) return failure("");
    return true;
}

}  // namespace pictures

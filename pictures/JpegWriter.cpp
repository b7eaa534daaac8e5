#include "JpegWriter.h"

#include "runtime/OrderedPieces.h"
#include "SourceRows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace pictures {

namespace {

constexpr std::uint64_t kPixel = 3;
// Rows are read from the pixel file in runs of about this many bytes (at least one row), so
// a band's pixels are never held whole.
constexpr std::size_t kReadBytes = 256 * 1024;
// libjpeg writes a band into blocks of this size.
constexpr std::size_t kOutputBlockBytes = 256 * 1024;
constexpr std::uint8_t kMarker = 0xFF, kStartOfFrame = 0xC0, kStartOfScan = 0xDA, kRestart0 = 0xD0, kEndOfImage = 0xD9;
constexpr std::size_t kEndOfImageBytes = 2;

struct Sampling {
    int lumaH, lumaV;
};

Sampling samplingOf(ChromaSubsampling subsampling) {
    switch (subsampling) {
    case ChromaSubsampling::s420: return {2, 2};
    case ChromaSubsampling::s422: return {2, 1};
    case ChromaSubsampling::s444: return {1, 1};
    }
    return {2, 2};
}

// libjpeg reports an error by calling error_exit, which must not return: it jumps back into
// encodeBand, which set `jump`.
struct JpegFailure {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

void failJpeg(j_common_ptr codec) {
    auto* failure = reinterpret_cast<JpegFailure*>(codec->err);
    (*codec->err->format_message)(codec, failure->message);
    std::longjmp(failure->jump, 1);
}
// Warnings cannot arise from the settings used; nothing may reach stderr from a worker.
void ignoreJpegMessage(j_common_ptr, int) {}
void ignoreJpegOutput(j_common_ptr) {}

// libjpeg's output goes into blocks kept from one band to the next: nothing is copied as a
// band grows, no more than one block is spare, and the next band finds its pages in place.
struct BandDestination {
    jpeg_destination_mgr manager{};
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
    std::size_t filled = 0;  // blocks written to the end

    std::size_t written() const { return filled * kOutputBlockBytes + (kOutputBlockBytes - manager.free_in_buffer); }
    std::uint8_t& at(std::size_t offset) { return blocks[offset / kOutputBlockBytes][offset % kOutputBlockBytes]; }
    bool write(writer::OutputFile& out, std::size_t from, std::size_t to) const {
        while (from < to) {
            const std::size_t inBlock = from % kOutputBlockBytes;
            const std::size_t n = std::min(to - from, kOutputBlockBytes - inBlock);
            if (!out.write(blocks[from / kOutputBlockBytes].get() + inBlock, n)) return false;
            from += n;
        }
        return true;
    }
};

BandDestination& destinationOf(j_compress_ptr codec) { return *reinterpret_cast<BandDestination*>(codec->dest); }

// No exception may cross libjpeg's frames, nor a jump leave a handler: a failure is a result.
bool blockReady(BandDestination& d) {
    try {
        if (d.filled == d.blocks.size()) d.blocks.push_back(std::make_unique<std::uint8_t[]>(kOutputBlockBytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    d.manager.next_output_byte = d.blocks[d.filled].get();
    d.manager.free_in_buffer = kOutputBlockBytes;
    return true;
}

void startBand(j_compress_ptr codec) {
    BandDestination& d = destinationOf(codec);
    d.filled = 0;
    if (!blockReady(d)) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 0);
}

boolean growBand(j_compress_ptr codec) {
    BandDestination& d = destinationOf(codec);
    ++d.filled;
    if (!blockReady(d)) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 0);
    return TRUE;
}

void endBand(j_compress_ptr) {}

// The rows libjpeg asks for a band's image (the colour-converted and downsampled rows it holds),
// from blocks kept from one band to the next and given back when it frees the image's pool.
// Its own allocator maps such buffers afresh for each band and unmaps them after: page faults
// costing a fifth of a band's time, and every thread queueing on the process's address space.
class RowArena {
public:
    // Rows of libjpeg-turbo's SIMD code must start at, and may be written up to, 64-byte bounds.
    static constexpr std::size_t kAlign = 64;

    std::uint8_t* take(std::size_t bytes) {
        while (next_ < blocks_.size() && used_ + bytes > blocks_[next_].size) used_ = 0, ++next_;
        if (next_ == blocks_.size()) {
            const std::size_t size = std::max<std::size_t>(bytes, kBlockBytes);
            try {
                blocks_.push_back({std::make_unique<std::uint8_t[]>(size + kAlign), size});
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
            used_ = 0;
        }
        Block& block = blocks_[next_];
        const auto base = reinterpret_cast<std::uintptr_t>(block.bytes.get());
        std::uint8_t* at = block.bytes.get() + ((base + kAlign - 1) / kAlign * kAlign - base) + used_;
        used_ += (bytes + kAlign - 1) / kAlign * kAlign;
        return at;
    }
    void giveBack() { next_ = 0, used_ = 0; }

private:
    static constexpr std::size_t kBlockBytes = 1024 * 1024;
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t size;
    };
    std::vector<Block> blocks_;
    std::size_t next_ = 0, used_ = 0;
};

// A slot's compressor and buffers, kept from one band to the next.
struct JpegScratch final : runtime::PieceScratch {
    JpegScratch() {
        compressor.err = jpeg_std_error(&failure.manager);
        failure.manager.error_exit = failJpeg;
        failure.manager.emit_message = ignoreJpegMessage;
        failure.manager.output_message = ignoreJpegOutput;
        destination.manager.init_destination = startBand;
        destination.manager.empty_output_buffer = growBand;
        destination.manager.term_destination = endBand;
    }
    ~JpegScratch() override {
        if (created) jpeg_destroy_compress(&compressor);
    }
    JpegScratch(const JpegScratch&) = delete;
    JpegScratch& operator=(const JpegScratch&) = delete;

    JpegFailure failure;
    BandDestination destination;
    jpeg_compress_struct compressor{};
    bool created = false;
    RowArena rowArena;
    decltype(jpeg_memory_mgr::alloc_sarray) libjpegRows = nullptr;
    decltype(jpeg_memory_mgr::free_pool) libjpegFreePool = nullptr;
    std::vector<std::uint8_t> rows;
    std::vector<JSAMPROW> rowPointers;
    // Of the band's stream in destination: all of it, and its headers (to the end of SOS).
    std::size_t streamBytes = 0, headerBytes = 0;
    SourceRows source;
};

JSAMPARRAY arenaRows(j_common_ptr codec, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
    auto& s = *static_cast<JpegScratch*>(codec->client_data);
    if (pool != JPOOL_IMAGE) return (*s.libjpegRows)(codec, pool, samplesPerRow, rows);
    const std::size_t stride =
        (std::size_t{samplesPerRow} + RowArena::kAlign - 1) / RowArena::kAlign * RowArena::kAlign;
    const std::size_t count = rows;
    if (count == 0 || count > SIZE_MAX / sizeof(JSAMPROW) || stride > SIZE_MAX / count)
        ERREXIT1(codec, JERR_OUT_OF_MEMORY, 1);
    auto pointers = static_cast<JSAMPARRAY>((*codec->mem->alloc_small)(codec, pool, count * sizeof(JSAMPROW)));
    std::uint8_t* block = s.rowArena.take(stride * count);
    if (block == nullptr) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 1);
    for (JDIMENSION r = 0; r < rows; ++r) pointers[r] = block + r * stride;
    return pointers;
}

void freeArenaPool(j_common_ptr codec, int pool) {
    auto& s = *static_cast<JpegScratch*>(codec->client_data);
    (*s.libjpegFreePool)(codec, pool);
    if (pool == JPOOL_IMAGE) s.rowArena.giveBack();
}

struct BandPlan {
    std::int32_t width = 0, height = 0;
    std::int32_t bandRows = 0, readRows = 0;
    std::uint64_t bands = 0;
    unsigned restartInterval = 0;  // MCUs; 0 for one band, which needs no restart marker
    int quality = 90;
    Sampling sampling{2, 2};
    const std::vector<std::uint8_t>* iccProfile = nullptr;  // the first band's, in APP2 markers; null for none
};

// Everything here is plain data: libjpeg's errors jump out of it, past no destructor.
bool compressBand(JpegScratch& s, const BandPlan& plan, std::int32_t first, std::int32_t rows, SourceRows& pixels,
                  const std::string& pixelPath, runtime::Failure& why) {
    jpeg_compress_struct& c = s.compressor;
    if (!s.created) {
        jpeg_create_compress(&c);
        s.created = true;
        c.client_data = &s;
        s.libjpegRows = c.mem->alloc_sarray;
        s.libjpegFreePool = c.mem->free_pool;
        c.mem->alloc_sarray = arenaRows;
        c.mem->free_pool = freeArenaPool;
    }
    c.dest = &s.destination.manager;
    c.image_width = static_cast<JDIMENSION>(plan.width);
    c.image_height = static_cast<JDIMENSION>(rows);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, plan.quality, TRUE);
    c.comp_info[0].h_samp_factor = plan.sampling.lumaH;
    c.comp_info[0].v_samp_factor = plan.sampling.lumaV;
    // The defaults already, said here because the join needs them: the same Huffman tables for
    // every band, and downsampling that looks at no row outside its own MCU row.
    c.optimize_coding = FALSE;
    c.smoothing_factor = 0;
    c.restart_interval = plan.restartInterval;
    jpeg_start_compress(&c, TRUE);
    // Only the first band's headers go into the file. libjpeg splits a profile over as many
    // markers as it takes, after the JFIF marker.
    if (first == 0 && plan.iccProfile != nullptr && !plan.iccProfile->empty())
        jpeg_write_icc_profile(&c, plan.iccProfile->data(), static_cast<unsigned>(plan.iccProfile->size()));
    for (std::int32_t done = 0; done < rows;) {
        const std::int32_t n = std::min(plan.readRows, rows - done);
        bool read = false;
        try {
            read = pixels.readRows(first + done, n, s.rows.data());
        } catch (...) {
            // Resized rows that could not be made (no memory): the compressor is left ready for another band.
            jpeg_abort_compress(&c);
            throw;
        }
        if (!read) {
            jpeg_abort_compress(&c);
            why = {runtime::Fault::io, "cannot read " + pixelPath};
            return false;
        }
        done += static_cast<std::int32_t>(jpeg_write_scanlines(&c, s.rowPointers.data(), static_cast<JDIMENSION>(n)));
    }
    jpeg_finish_compress(&c);
    s.streamBytes = s.destination.written();
    return true;
}

bool encodeBand(JpegScratch& s, const BandPlan& plan, std::int32_t first, std::int32_t rows, SourceRows& pixels,
                const std::string& pixelPath, runtime::Failure& why) {
    if (setjmp(s.failure.jump) != 0) {
        if (s.created) jpeg_abort_compress(&s.compressor);
        why = {runtime::Fault::damaged, std::string("JPEG encoder: ") + s.failure.message};
        return false;
    }
    return compressBand(s, plan, first, rows, pixels, pixelPath, why);
}

// Where the band's frame header (SOF0) starts and its headers end (past SOS): libjpeg writes
// them with the first rows, so they are found by walking its markers, across blocks where an
// ICC profile makes them long. Null when not there.
struct BandHeaders {
    std::size_t frame = 0, end = 0;
};
std::optional<BandHeaders> headersOf(BandDestination& d, std::size_t bytes) {
    BandHeaders found;
    std::size_t at = 2;  // past SOI
    while (at + 4 <= bytes && d.at(at) == kMarker) {
        const std::uint8_t marker = d.at(at + 1);
        const std::size_t length = static_cast<std::size_t>(d.at(at + 2)) << 8 | d.at(at + 3);
        if (marker == kStartOfFrame) found.frame = at;
        at += 2 + length;
        if (marker == kStartOfScan) {
            found.end = at;
            if (found.frame == 0 || found.end > bytes) return std::nullopt;
            return found;
        }
    }
    return std::nullopt;
}

bool makeBand(const BandPlan& plan, const SourceImage& image, std::uint64_t k, runtime::Slot& slot,
              std::atomic<std::uint64_t>& bytesDone, runtime::Failure& why) {
    JpegScratch& s = runtime::scratchOf<JpegScratch>(slot);
    const auto first = static_cast<std::int32_t>(k * static_cast<std::uint64_t>(plan.bandRows));
    const std::int32_t rows = std::min(plan.bandRows, plan.height - first);
    if (!s.source.open(image, why)) return false;
    SourceRows& pixels = s.source;
    const std::size_t rowBytes = pixels.rowBytes();
    s.rows.resize(static_cast<std::size_t>(plan.readRows) * rowBytes);
    s.rowPointers.resize(static_cast<std::size_t>(plan.readRows));
    for (std::size_t r = 0; r < s.rowPointers.size(); ++r) s.rowPointers[r] = s.rows.data() + r * rowBytes;
    if (!encodeBand(s, plan, first, rows, pixels, image.pixelPath, why)) return false;
    BandDestination& d = s.destination;
    const std::optional<BandHeaders> headers = headersOf(d, s.streamBytes);
    if (!headers || s.streamBytes < headers->end + kEndOfImageBytes || d.at(s.streamBytes - 2) != kMarker ||
        d.at(s.streamBytes - 1) != kEndOfImage) {
        why = {runtime::Fault::io, "JPEG encoder: a band's stream is not as expected"};
        return false;
    }
    s.headerBytes = headers->end;
    // The first band's frame header gives the height for the whole file.
    d.at(headers->frame + 5) = static_cast<std::uint8_t>(plan.height >> 8);
    d.at(headers->frame + 6) = static_cast<std::uint8_t>(plan.height & 0xFF);
    bytesDone.fetch_add(static_cast<std::uint64_t>(rows) * rowBytes, std::memory_order_relaxed);
    return true;
}

// Bands in flight are held encoded beside libjpeg's rows for the width: at the widest images
// the workers' slots would hold too much, so fewer bands are in flight there.
std::size_t bandsInFlight(const BandPlan& plan) {
    constexpr std::uint64_t kBudget = 48 * 1024 * 1024;
    const auto width = static_cast<std::uint64_t>(plan.width);
    const std::uint64_t pixels = width * kPixel * static_cast<std::uint64_t>(plan.bandRows);
    // Encoded, noise at quality 90 takes up to 0.62 of its pixel bytes, and 1.36 at 100 and 4:4:4.
    const std::uint64_t encoded = plan.quality > 90 ? pixels * 3 / 2 : pixels * 2 / 3;
    // libjpeg's rows: 16 or 8 rows of each component, and two of the converted input.
    const std::uint64_t rows = width * 32 * 3 / 2;
    return static_cast<std::size_t>(
        std::max<std::uint64_t>(2, kBudget / (encoded + rows + kReadBytes + kOutputBlockBytes)));
}

}  // namespace

std::int32_t jpegBandRows(std::int32_t width, ChromaSubsampling subsampling, std::size_t bandBytes) {
    const Sampling sampling = samplingOf(subsampling);
    const std::uint64_t mcuRows = 8 * static_cast<std::uint64_t>(sampling.lumaV);
    const std::uint64_t mcuColumns = 8 * static_cast<std::uint64_t>(sampling.lumaH);
    const std::uint64_t columns = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(width));
    const std::uint64_t mcusPerRow = (columns + mcuColumns - 1) / mcuColumns;
    const std::uint64_t bytesPerMcuRow = columns * kPixel * mcuRows;
    std::uint64_t mcuRowsPerBand = std::max<std::uint64_t>(1, bandBytes / bytesPerMcuRow);
    mcuRowsPerBand = std::min<std::uint64_t>(mcuRowsPerBand, std::max<std::uint64_t>(1, 65535 / mcusPerRow));
    return static_cast<std::int32_t>(mcuRowsPerBand * mcuRows);
}

bool writeJpeg(const WriteJob& job, runtime::Failure& why, std::size_t bandBytes) {
    if (job.image.width <= 0 || job.image.height <= 0 || job.image.width > kJpegMaxSide ||
        job.image.height > kJpegMaxSide) {
        why = {runtime::Fault::tooLarge, "a JPEG cannot hold " + std::to_string(job.image.width) + " x " +
                                             std::to_string(job.image.height) + " pixels (at most " +
                                             std::to_string(kJpegMaxSide) + " a side)"};
        return false;
    }
    if (job.options.jpegQuality < 1 || job.options.jpegQuality > 100) {
        why = {runtime::Fault::refused,
               "the JPEG quality must be 1 to 100, not " + std::to_string(job.options.jpegQuality)};
        return false;
    }
    BandPlan plan;
    plan.width = job.image.width;
    plan.height = job.image.height;
    plan.quality = job.options.jpegQuality;
    plan.sampling = samplingOf(job.options.jpegSubsampling);
    plan.iccProfile = &job.options.iccProfile;
    plan.bandRows = std::min(jpegBandRows(job.image.width, job.options.jpegSubsampling, bandBytes), job.image.height);
    plan.bands = (static_cast<std::uint64_t>(job.image.height) + static_cast<std::uint64_t>(plan.bandRows) - 1) /
                 static_cast<std::uint64_t>(plan.bandRows);
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(job.image.width) * kPixel;
    plan.readRows = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(kReadBytes / rowBytes, 1, static_cast<std::uint64_t>(plan.bandRows)));
    if (plan.bands > 1) {
        const auto mcuColumns = static_cast<unsigned>(8 * plan.sampling.lumaH);
        const auto mcuRows = static_cast<unsigned>(8 * plan.sampling.lumaV);
        const unsigned mcusPerRow = (static_cast<unsigned>(job.image.width) + mcuColumns - 1) / mcuColumns;
        plan.restartInterval = static_cast<unsigned>(plan.bandRows) / mcuRows * mcusPerRow;
    }

    const auto make = [&](std::uint64_t k, runtime::Slot& slot, runtime::Failure& failure) {
        return makeBand(plan, job.image, k, slot, job.bytesDone, failure);
    };
    const auto take = [&](std::uint64_t k, runtime::Slot& slot) {
        const JpegScratch& s = *static_cast<const JpegScratch*>(slot.scratch.get());
        const std::size_t end = s.streamBytes - kEndOfImageBytes;
        if (k == 0) return s.destination.write(job.out, 0, end);
        // The marker that ends interval k - 1: RST0 to RST7 in turn across the whole file.
        const std::uint8_t restart[2] = {kMarker, static_cast<std::uint8_t>(kRestart0 + (k - 1) % 8)};
        return job.out.write(restart, sizeof restart) && s.destination.write(job.out, s.headerBytes, end);
    };
    if (!runtime::makePiecesInOrder(job.workers, plan.bands, bandsInFlight(plan), job.cancelled, "JPEG encoder", make,
                                    take, why)) {
        if (!job.out.ok()) why = outputFailure(job.out);
        if (!why) why = {runtime::Fault::io, "the JPEG encoder failed"};
        return false;
    }
    const std::uint8_t end[2] = {kMarker, kEndOfImage};
    if (!job.out.write(end, sizeof end)) {
        why = outputFailure(job.out);
        return false;
    }
    return true;
}

}  // namespace pictures

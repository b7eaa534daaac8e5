#include "PngDeflate.h"

#include "layouts/Adler32.h"

#include <zlib.h>

#include <iterator>

#if LRGB_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if LRGB_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace pictures {

namespace {

// The largest piece handed to a library at once: both count input in 32-bit units.
constexpr std::size_t kMaxStep = std::size_t{1} << 30;

void growFor(std::vector<std::uint8_t>& out, std::size_t used, std::size_t more) {
    if (out.size() < used + more) out.resize(used + more);
}

class ZlibDeflater final : public SegmentDeflater {
public:
    explicit ZlibDeflater(int level) {
        // Raw deflate (negative window bits): the container's header and checksum are ours.
        // The filtered strategy suits filtered rows, as libpng has found.
        ok_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 9, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) == Z_OK;
    }
    ~ZlibDeflater() override {
        if (ok_) deflateEnd(&stream_);
    }
    bool deflate(const std::uint8_t* bytes, std::size_t count, bool last, std::vector<std::uint8_t>& out,
                 runtime::Failure& why) override {
        if (!ok_ || deflateReset(&stream_) != Z_OK) {
            why = {runtime::Fault::noMemory, "zlib cannot start: out of memory"};
            return false;
        }
        std::size_t used = out.size();
        for (;;) {
            const std::size_t step = count < kMaxStep ? count : kMaxStep;
            const bool final = step == count;
            stream_.next_in = const_cast<Bytef*>(bytes);
            stream_.avail_in = static_cast<uInt>(step);
            const int flush = !final ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
            int status;
            do {
                growFor(out, used, deflateBound(&stream_, stream_.avail_in) + 16);
                stream_.next_out = out.data() + used;
                const std::size_t room = out.size() - used;
                stream_.avail_out = static_cast<uInt>(room < kMaxStep ? room : kMaxStep);
                const uInt before = stream_.avail_out;
                status = ::deflate(&stream_, flush);
                used += before - stream_.avail_out;
                if (status == Z_STREAM_ERROR) {
                    why = {runtime::Fault::io, "zlib failed to compress"};
                    return false;
                }
            } while (stream_.avail_out == 0 || stream_.avail_in > 0 || (flush == Z_FINISH && status != Z_STREAM_END));
            bytes += step;
            count -= step;
            if (final) break;
        }
        out.resize(used);
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

#if LRGB_HAVE_ISAL
// A stored block of `count` bytes (at most 65535), begun at a byte boundary; `final` makes it
// the stream's last. It ends on a byte boundary too, as a sync flush does.
void appendStoredBlock(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t count, bool final) {
    const auto length = static_cast<std::uint16_t>(count);
    const auto complement = static_cast<std::uint16_t>(~length);
    const std::uint8_t header[] = {static_cast<std::uint8_t>(final ? 1 : 0), static_cast<std::uint8_t>(length),
                                   static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(complement),
                                   static_cast<std::uint8_t>(complement >> 8)};
    out.insert(out.end(), std::begin(header), std::end(header));
    out.insert(out.end(), bytes, bytes + count);
}

// ISA-L 2.30's SSE and AVX2 deflate bodies, on a stream with no history, hash the third byte
// from the stream structure's address instead of the data (docs/isal-reproducibility.md), so
// the matches found near the start, and the bytes, depended on where the structure lay in
// memory. With history they never take that path: a segment's first bytes go out here as a
// stored block and become ISA-L's dictionary, which every inflater has, as they precede.
constexpr std::size_t kStoredLeadBytes = 8;

class IsalDeflater final : public SegmentDeflater {
public:
    explicit IsalDeflater(int level) : level_(level) {
        static constexpr std::uint32_t kLevelBytes[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT,
                                                        ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
        levelBuffer_.resize(kLevelBytes[level]);
    }
    bool deflate(const std::uint8_t* bytes, std::size_t count, bool last, std::vector<std::uint8_t>& out,
                 runtime::Failure& why) override {
        const std::size_t lead = count < kStoredLeadBytes ? count : kStoredLeadBytes;
        appendStoredBlock(out, bytes, lead, last && lead == count);
        if (lead == count) return true;
        isal_deflate_init(&stream_);
        stream_.level = static_cast<std::uint32_t>(level_);
        stream_.level_buf = levelBuffer_.empty() ? nullptr : levelBuffer_.data();
        stream_.level_buf_size = static_cast<std::uint32_t>(levelBuffer_.size());
        stream_.gzip_flag = IGZIP_DEFLATE;
        stream_.flush = SYNC_FLUSH;
        if (isal_deflate_set_dict(&stream_, const_cast<std::uint8_t*>(bytes), static_cast<std::uint32_t>(lead)) !=
            COMP_OK)
            return failed(why);
        bytes += lead;
        count -= lead;
        std::size_t used = out.size();
        for (;;) {
            const std::size_t step = count < kMaxStep ? count : kMaxStep;
            const bool final = step == count;
            stream_.next_in = const_cast<std::uint8_t*>(bytes);
            stream_.avail_in = static_cast<std::uint32_t>(step);
            stream_.end_of_stream = final && last ? 1 : 0;
            do {
                // Stored blocks bound the growth: 5 bytes per 64 KiB, and the flush's own bytes.
                growFor(out, used, stream_.avail_in + stream_.avail_in / 8 + 4096);
                stream_.next_out = out.data() + used;
                const std::size_t room = out.size() - used;
                stream_.avail_out = static_cast<std::uint32_t>(room < kMaxStep ? room : kMaxStep);
                const std::uint32_t before = stream_.avail_out;
                if (isal_deflate(&stream_) != COMP_OK) return failed(why);
                used += before - stream_.avail_out;
            } while (stream_.avail_in > 0 || stream_.avail_out == 0 ||
                     (final && last ? stream_.internal_state.state != ZSTATE_END
                                    : stream_.internal_state.state != ZSTATE_NEW_HDR));
            bytes += step;
            count -= step;
            if (final) break;
        }
        out.resize(used);
        return true;
    }

private:
    static bool failed(runtime::Failure& why) {
        why = {runtime::Fault::io, "ISA-L failed to compress"};
        return false;
    }

    isal_zstream stream_{};
    int level_;
    std::vector<std::uint8_t> levelBuffer_;
};

// ISA-L's levels 1 to 3 stand for lrgb's 1 to 3.
constexpr int kIsalTopLevel = 3;
#endif

#if LRGB_HAVE_LIBDEFLATE
class LibdeflateDeflater final : public SegmentDeflater {
public:
    explicit LibdeflateDeflater(int level) : compressor_(libdeflate_alloc_compressor(level)), pieces_(level) {}
    ~LibdeflateDeflater() override {
        if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    }
    LibdeflateDeflater(const LibdeflateDeflater&) = delete;
    LibdeflateDeflater& operator=(const LibdeflateDeflater&) = delete;
    bool deflate(const std::uint8_t* bytes, std::size_t count, bool last, std::vector<std::uint8_t>& out,
                 runtime::Failure& why) override {
        // libdeflate writes only finished streams; a piece that leaves its stream open cannot be.
        if (!last) return pieces_.deflate(bytes, count, last, out, why);
        if (compressor_ == nullptr) {
            why = {runtime::Fault::noMemory, "libdeflate cannot start: out of memory"};
            return false;
        }
        const std::size_t used = out.size();
        growFor(out, used, libdeflate_deflate_compress_bound(compressor_, count));
        const std::size_t made =
            libdeflate_deflate_compress(compressor_, bytes, count, out.data() + used, out.size() - used);
        if (made == 0) {
            why = {runtime::Fault::io, "libdeflate failed to compress"};
            return false;
        }
        out.resize(used + made);
        return true;
    }

private:
    libdeflate_compressor* compressor_;
    ZlibDeflater pieces_;
};
#endif

}  // namespace

std::unique_ptr<SegmentDeflater> makeWholeStreamDeflater(int level) {
#if LRGB_HAVE_LIBDEFLATE
    if (level >= 1) return std::make_unique<LibdeflateDeflater>(level);
#endif
    return makeDeflater(level);
}

std::unique_ptr<SegmentDeflater> makeDeflater(int level) {
#if LRGB_HAVE_ISAL
    if (level >= 1 && level <= kIsalTopLevel) return std::make_unique<IsalDeflater>(level);
#endif
    return std::make_unique<ZlibDeflater>(level);
}

const char* deflateLibraryFor(int level) {
#if LRGB_HAVE_ISAL
    if (level >= 1 && level <= kIsalTopLevel) return "isa-l";
#endif
    (void)level;
    return "zlib";
}

std::uint32_t adler32(std::uint32_t running, const std::uint8_t* bytes, std::size_t count) {
#if LRGB_HAVE_ISAL
    return isal_adler32(running, bytes, count);
#else
    while (count > 0) {
        const std::size_t step = count < kMaxStep ? count : kMaxStep;
        running = static_cast<std::uint32_t>(::adler32(running, bytes, static_cast<uInt>(step)));
        bytes += step;
        count -= step;
    }
    return running;
#endif
}

std::uint32_t combineAdler32(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    return layouts::combineAdler32(first, second, secondLength);
}

}  // namespace pictures

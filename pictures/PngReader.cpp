#include "FormatReaders.h"
#include "layouts/SampleRules.h"
#include "runtime/SizeGuard.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#if LRGB_HAVE_PNG
#include <png.h>
#endif

namespace pictures {

namespace {

#if LRGB_HAVE_PNG
// The chunks a pair has no use for: text, palettes of suggestions, physical sizes, times, EXIF.
// libpng skips them unread into memory (a chunk may claim up to 2 GiB), and their bytes count
// against kChunkBytes with every chunk's but the pixels'. The colour chunks (iCCP, sRGB, gAMA,
// cHRM) are read, for the colour layer.
constexpr png_byte kSkippedChunks[] =
    "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0hIST\0eXIf\0tIME\0bKGD\0"
    "pHYs\0oFFs\0sBIT\0sTER\0";
// All a real picture's chunks but its image data come to a few MB (a camera's profile, some
// text); a file of thousands of large text chunks would otherwise be read to its end.
constexpr std::uint64_t kChunkBytes = 64u << 20;
// What libpng may allocate for one chunk it keeps (a palette, transparency, an unknown chunk).
constexpr png_alloc_size_t kChunkAllocation = 8u << 20;

// libpng reports errors by longjmp: every call into it goes through a member that sets the jump
// point and holds nothing that needs destroying, and the error text waits in error_.
class PngReader final : public ImageReader {
public:
    explicit PngReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) {
        kind_ = "PNG";
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() override { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the chunks up to the pixels, the eight signature bytes already taken.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        if (!png_ || !info_) return fail(runtime::Fault::noMemory, "out of memory");
        if (!readInfo()) return false;
        readColourTags();
        width_ = static_cast<std::int32_t>(png_get_image_width(png_, info_));
        height_ = static_cast<std::int32_t>(png_get_image_height(png_, info_));
        // Before libpng sizes its own row buffers.
        if (!widthFitsAPair() || !dataHoldsTheImage() || !guardAllows() || !expand()) return false;
        if ((channels_ != 3 && channels_ != 4) || (depth_ != 8 && depth_ != 16)) {
            return fail(runtime::Fault::damaged, "an unexpected sample layout after expansion");
        }
        const auto rowBytes = bufferSize(rowBytes_);
        if (!rowBytes) return fail(runtime::Fault::tooLarge, "a row is too large for this machine");
        if (!interlaced_) {
            row_.resize(*rowBytes);
            return true;
        }
        const auto whole = product(rowBytes_, static_cast<std::uint64_t>(height_));
        if (!whole || !bufferSize(whole)) {
            return fail(runtime::Fault::tooLarge,
                        "an interlaced PNG is held whole while read, and this one is too large for this machine");
        }
        if (!takeMemory(*whole, "an interlaced PNG is held whole while read")) return false;
        // Not zero-filled: the pages are touched only as libpng fills them.
        image_.reset(new (std::nothrow) png_byte[*bufferSize(whole)]);
        if (!image_) {
            return fail(runtime::Fault::noMemory,
                        "an interlaced PNG is held whole while read, and there is not the memory for this one");
        }
        rows_.resize(static_cast<std::size_t>(height_));
        for (std::size_t y = 0; y < rows_.size(); ++y) rows_[y] = image_.get() + y * *rowBytes;
        return true;
    }

    std::optional<StoredLayout> storedLayout() const override {
        StoredLayout layout;
        layout.grey = grey_;
        layout.alpha = channels_ == 4;
        layout.sixteen = layout.bigEndian = depth_ == 16;
        return layout;
    }

    bool readStored(std::uint8_t* into) override {
        const png_byte* row = nextRow();
        if (!row) return false;
        std::memcpy(into, row, static_cast<std::size_t>(rowBytes_));
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        const png_byte* row = nextRow();
        if (!row) return false;
        const layouts::Background& b = limits_.background;
        const std::size_t w = static_cast<std::size_t>(width_);
        if (depth_ == 8 && channels_ == 3) {
            std::memcpy(rgb, row, w * 3);
        } else if (depth_ == 8) {
            for (std::size_t x = 0; x < w; ++x, row += 4, rgb += 3) {
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::over(row[c], row[3], b[c]);
            }
        } else {
            // Samples of 16 bits, most significant byte first.
            const auto sample = [](const png_byte* p) { return std::uint64_t{p[0]} << 8 | p[1]; };
            for (std::size_t x = 0; x < w; ++x, row += 2 * channels_, rgb += 3) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t v = sample(row + 2 * c);
                    rgb[c] =
                        channels_ == 3 ? layouts::scaledSample(v, 65535) : layouts::over16(v, sample(row + 6), b[c]);
                }
            }
        }
        return true;
    }

private:
    // The next row as libpng gives it (expanded, samples in the file's order), or null.
    const png_byte* nextRow() {
        if (error_ || next_ >= height_) return nullptr;
        const png_byte* row;
        if (interlaced_) {
            if (next_ == 0 && !readImage()) return nullptr;
            row = rows_[static_cast<std::size_t>(next_)];
        } else {
            if (!readNextRow()) return nullptr;
            row = row_.data();
        }
        if (++next_ == height_ && !readEnd()) return nullptr;
        return row;
    }

    // A profile first, then the sRGB chunk, then gAMA with cHRM. libpng drops an iCCP chunk it
    // finds damaged, with a warning, which is then the reason the colours stay as stored.
    void readColourTags() {
        grey_ = (png_get_color_type(png_, info_) & PNG_COLOR_MASK_COLOR) == 0;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &length) && profile && length > 0) {
            colourTags_.profile.assign(profile, profile + length);
            return;
        }
        if (!profileWarning_.empty()) {
            colourTags_.damage = "its colour profile is damaged (" + profileWarning_ + ")";
            return;
        }
        int intent = 0;
        if (png_get_sRGB(png_, info_, &intent)) {
            colourTags_.srgb = true;
            return;
        }
        double gamma = 0;
        std::array<double, 8> c{};
        if (png_get_gAMA(png_, info_, &gamma) &&
            png_get_cHRM(png_, info_, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
            colourTags_.gamma = gamma;
            colourTags_.chromaticities = c;
        }
    }

    static void onError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        self->fail(runtime::Fault::damaged, std::string("damaged PNG data: ") + message);
        png_longjmp(png, 1);
    }
    // libpng's warnings leave the pixels as they are; one about the profile is kept.
    static void onWarning(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        if (self->profileWarning_.empty() && std::strstr(message, "iCCP")) self->profileWarning_ = message;
    }
    static void onRead(png_structp png, png_bytep into, png_size_t count) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        if (self->limits_.cancelled && self->limits_.cancelled->load(std::memory_order_relaxed)) {
            self->fail(runtime::Failure::interrupted());
            png_longjmp(png, 1);
        }
        // Outside the rows, everything read is chunks around the image data.
        if (!self->inRows_ && (self->chunkBytes_ += count) > kChunkBytes) {
            self->fail(runtime::Fault::damaged, "damaged PNG data: its chunks besides the pixels pass " +
                                                    runtime::sizeText(kChunkBytes) + ", far beyond any picture's");
            png_longjmp(png, 1);
        }
        if (self->file_->read(into, count) != count) {
            self->fail(self->file_->shortRead());
            png_longjmp(png, 1);
        }
    }

    // Deflate makes at most 1032 bytes of each byte it reads, so image data (the IDAT chunks)
    // too small for every row the header claims is refused before memory is given to them.
    bool dataHoldsTheImage() {
        const auto data = imageDataBytes();
        if (!data) return true;
        const std::uint64_t bitsPerPixel =
            std::uint64_t{png_get_bit_depth(png_, info_)} * png_get_channels(png_, info_);
        const auto w = static_cast<std::uint64_t>(width_), h = static_cast<std::uint64_t>(height_);
        // Each row is a filter byte and its pixels; interlaced, each of the seven passes has rows
        // of its own, from every 8th, 4th or 2nd pixel and row.
        const auto rowsOf = [bitsPerPixel](std::uint64_t rows, std::uint64_t columns) {
            return columns == 0 ? 0 : rows * (1 + (columns * bitsPerPixel + 7) / 8);
        };
        std::uint64_t needed = 0;
        if (png_get_interlace_type(png_, info_) == PNG_INTERLACE_NONE) {
            needed = rowsOf(h, w);
        } else {
            static constexpr unsigned kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
            static constexpr unsigned kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
            const auto count = [](std::uint64_t n, unsigned start, unsigned step) {
                return n > start ? (n - start + step - 1) / step : 0;
            };
            for (int pass = 0; pass < 7; ++pass) {
                needed += rowsOf(count(h, kY0[pass], kDy[pass]), count(w, kX0[pass], kDx[pass]));
            }
        }
        // The zlib stream's own few bytes of header and checksum are allowed for generously.
        if (needed / 1032 <= *data + 16) return true;
        return fail(runtime::Fault::cutShort, "the file ends early: it is too small to hold the pixels of a " +
                                                  std::to_string(width_) + " x " + std::to_string(height_) + " image");
    }
    // The bytes in the IDAT chunks, as far as the file holds them; the read position is kept.
    // Empty when the file cannot be sized.
    std::optional<std::uint64_t> imageDataBytes() {
        const auto size = file_->size();
        const auto here = file_->position();
        if (!size || !here) return std::nullopt;
        std::uint64_t total = 0;
        std::uint8_t head[8];
        for (std::uint64_t at = 8; at + 8 <= *size && file_->seek(at) && file_->read(head, 8) == 8;) {
            const std::uint64_t length = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
            const bool data = std::memcmp(head + 4, "IDAT", 4) == 0;
            // The image data is one run of IDAT chunks: whatever follows it is not walked.
            if (!data && total > 0) break;
            if (data) total += std::min(length, *size - (at + 8));
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            at += 12 + length;
        }
        if (!file_->seek(*here)) return std::nullopt;
        return total;
    }
    bool readInfo() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, this, onRead);
        png_set_sig_bytes(png_, 8);
        // libpng's default limit is a million pixels a side; a pair may be wider.
        png_set_user_limits(png_, 0x7fffffffu, 0x7fffffffu);
        png_set_chunk_malloc_max(png_, kChunkAllocation);
        png_set_chunk_cache_max(png_, 1000);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks,
                                    static_cast<int>(sizeof kSkippedChunks / 5));
        png_read_info(png_, info_);
        return true;
    }
    bool expand() {
        if (setjmp(png_jmpbuf(png_))) return false;
        // Palettes and grey under 8 bits to 8 bits, transparency to alpha, grey to RGB; no
        // gamma correction, so the samples are the file's own.
        png_set_expand(png_);
        png_set_gray_to_rgb(png_);
        interlaced_ = png_set_interlace_handling(png_) > 1;
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        depth_ = png_get_bit_depth(png_, info_);
        rowBytes_ = png_get_rowbytes(png_, info_);
        return true;
    }
    bool readNextRow() {
        if (setjmp(png_jmpbuf(png_))) return false;
        inRows_ = true;
        png_read_row(png_, row_.data(), nullptr);
        inRows_ = false;
        return true;
    }
    bool readImage() {
        if (setjmp(png_jmpbuf(png_))) return false;
        inRows_ = true;
        png_read_image(png_, rows_.data());
        inRows_ = false;
        return true;
    }
    // The chunks after the pixels, up to IEND: a file cut short there is refused too.
    bool readEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_end(png_, nullptr);
        return true;
    }

    std::unique_ptr<InputFile> file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool interlaced_ = false;
    unsigned channels_ = 0, depth_ = 0;
    std::uint64_t rowBytes_ = 0;
    std::int32_t next_ = 0;
    bool grey_ = false;             // grey in the file, repeated into RGB
    std::string profileWarning_;    // libpng's word on an iCCP chunk it did not take
    bool inRows_ = false;           // reading image data, which kChunkBytes does not count
    std::uint64_t chunkBytes_ = 0;  // read outside the image data so far
    std::vector<png_byte> row_;
    std::unique_ptr<png_byte[]> image_;
    std::vector<png_bytep> rows_;
};
#endif

}  // namespace

std::unique_ptr<ImageReader> openPng(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                     runtime::Failure& why) {
#if LRGB_HAVE_PNG
    return openAs<PngReader>(why, limits, std::move(file));
#else
    (void)file;
    (void)limits;
    why = {runtime::Fault::unsupported,
           "a PNG image, which this build cannot read (it has no libpng); make it a BMP or PPM first"};
    return nullptr;
#endif
}

}  // namespace pictures

// GIF pictures for pack, through giflib (GIF87a and GIF89a): the first image, as a browser draws
// it before any other. The pair is the logical screen, grown to hold that image where the file
// places it partly outside (as browsers grow it); the screen around the image is transparent,
// and so are the pixels of the transparent index its graphic control block names: the run's
// background (black unless asked), as every alpha is laid over it. The image's own colour
// table, else the file's; an index past the table's end is black, and said.
//
// The file is read record by record, never slurped whole (DGifSlurp keeps every image's pixels):
// a sequential image decodes a row at a time as the pair is written; an interlaced one delivers
// its rows in four passes, so it is held whole, a byte a pixel, from the run's budget. After the
// last row the rest of the file is walked to its trailer, each later image's data skipped by its
// sub-blocks undecoded, to count the images (up to kMostImagesCounted); a file that ends before
// its trailer is refused as cut short, as Windows' decoder refuses it.
#include "FormatReaders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#if LRGB_HAVE_GIF
#include <gif_lib.h>
#endif

namespace pictures {

namespace {

#if LRGB_HAVE_GIF

// LZW makes at most 4096 pixels of one code (its table holds no longer string), and a code takes
// at least a bit of the file.
constexpr std::uint64_t kMostPixelsPerByte = 8 * 4096;

class GifReader final : public ImageReader {
public:
    explicit GifReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) { kind_ = "GIF"; }
    ~GifReader() override {
        if (gif_) DGifCloseFile(gif_, nullptr);
    }
    GifReader(const GifReader&) = delete;
    GifReader& operator=(const GifReader&) = delete;

    // Reads up to the first image's pixels.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        // giflib reads the signature itself.
        if (!file_->seek(0)) return fail(file_->shortRead());
        int error = 0;
        gif_ = DGifOpen(this, onRead, &error);
        if (!gif_) return libraryFailure(error);
        if (!findFirstImage()) return false;
        const GifImageDesc& image = gif_->Image;
        left_ = static_cast<std::uint32_t>(image.Left), top_ = static_cast<std::uint32_t>(image.Top);
        frameWidth_ = static_cast<std::uint32_t>(image.Width), frameHeight_ = static_cast<std::uint32_t>(image.Height);
        // Each at most 65535, so the sums stay far inside an int32_t.
        const std::uint32_t w = std::max(static_cast<std::uint32_t>(gif_->SWidth), left_ + frameWidth_);
        const std::uint32_t h = std::max(static_cast<std::uint32_t>(gif_->SHeight), top_ + frameHeight_);
        if (w == 0 || h == 0) return fail(noPixels(w, h));
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        if (!widthFitsAPair() || !dataHoldsTheImage() || !guardAllows()) return false;
        makeColours(gif_->Image.ColorMap ? gif_->Image.ColorMap : gif_->SColorMap);
        indices_.resize(frameWidth_);
        if (!image.Interlace || frameWidth_ == 0 || frameHeight_ == 0) return true;
        interlaced_ = true;
        const std::uint64_t whole = std::uint64_t{frameWidth_} * frameHeight_;
        if (!bufferSize(whole)) {
            return fail(runtime::Fault::tooLarge,
                        "an interlaced GIF is held whole while read, and this one is too large for this machine");
        }
        if (!takeMemory(whole, "an interlaced GIF is held whole while read")) return false;
        // Not zero-filled: every row is decoded into it before any is used.
        image_.reset(new (std::nothrow) GifPixelType[static_cast<std::size_t>(whole)]);
        if (!image_) {
            return fail(runtime::Fault::noMemory,
                        "an interlaced GIF is held whole while read, and there is not the memory for this one");
        }
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || next_ >= height_) return false;
        const layouts::Background& b = limits_.background;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width_); ++x)
            for (int c = 0; c < 3; ++c) rgb[3 * x + c] = b[c];
        const auto y = static_cast<std::uint32_t>(next_);
        if (y >= top_ && y - top_ < frameHeight_ && frameWidth_ > 0) {
            const GifPixelType* indices = indices_.data();
            if (!interlaced_) {
                if (!readLine(indices_.data())) return false;
            } else {
                if (y == top_ && !readInterlaced()) return false;
                indices = image_.get() + std::size_t{y - top_} * frameWidth_;
            }
            paint(indices, rgb + std::size_t{left_} * 3);
        }
        if (++next_ == height_ && !countTheRest()) return false;
        return true;
    }

private:
    static int onRead(GifFileType* gif, GifByteType* into, int count) {
        auto* self = static_cast<GifReader*>(gif->UserData);
        const std::atomic<bool>* cancelled = self->limits_.cancelled;
        if (cancelled && cancelled->load(std::memory_order_relaxed)) {
            self->interrupted_ = true;
            return 0;
        }
        if (count <= 0) return 0;
        const std::size_t got = self->file_->read(into, static_cast<std::size_t>(count));
        if (got < static_cast<std::size_t>(count)) self->ended_ = true;
        return static_cast<int>(got);
    }

    // False, with the reason for giflib's failure: the file's end, an interruption, or damage.
    bool libraryFailure(int code) {
        if (interrupted_) return fail(runtime::Failure::interrupted());
        if (ended_) return fail(file_->shortRead());
        if (code == D_GIF_ERR_NOT_ENOUGH_MEM) return fail(runtime::Fault::noMemory, "out of memory");
        // giflib gives this code, without a short read, for one damage only.
        if (code == D_GIF_ERR_READ_FAILED)
            return fail(runtime::Fault::damaged, "damaged GIF data: an image's LZW code size is over 8 bits");
        const char* text = GifErrorString(code);
        return fail(runtime::Fault::damaged,
                    std::string("damaged GIF data: ") + (text ? text : "error " + std::to_string(code)));
    }

    // Up to the first image's descriptor; of the extensions before it, the graphic control
    // block that names its transparent index is kept.
    bool findFirstImage() {
        for (;;) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &record) == GIF_ERROR) return libraryFailure(gif_->Error);
            if (record == IMAGE_DESC_RECORD_TYPE) {
                // Not DGifGetImageDesc, which keeps a record of every image read.
                return DGifGetImageHeader(gif_) != GIF_ERROR || libraryFailure(gif_->Error);
            }
            if (record == TERMINATE_RECORD_TYPE) return fail(runtime::Fault::damaged, "the GIF holds no image");
            if (!skipExtension(true)) return false;
        }
    }
    bool skipExtension(bool control) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return libraryFailure(gif_->Error);
        GraphicsControlBlock found{};
        // Each control block stands for the image after it.
        if (control && code == GRAPHICS_EXT_FUNC_CODE && block &&
            DGifExtensionToGCB(block[0], block + 1, &found) == GIF_OK)
            transparent_ = found.TransparentColor;
        while (block) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return libraryFailure(gif_->Error);
        }
        return true;
    }
    // The image's data, by its sub-blocks, undecoded.
    bool skipImageData() {
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetCode(gif_, &codeSize, &block) == GIF_ERROR) return libraryFailure(gif_->Error);
        while (block) {
            if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return libraryFailure(gif_->Error);
        }
        return true;
    }

    // Refused before any row, and before an interlaced image's memory is taken: a file too small
    // for the image's pixels however well they compress.
    bool dataHoldsTheImage() {
        const auto size = file_->size(), here = file_->position();
        if (!size || !here) return true;
        const std::uint64_t pixels = std::uint64_t{frameWidth_} * frameHeight_;
        const std::uint64_t data = *size > *here ? *size - *here : 0;
        if ((pixels + kMostPixelsPerByte - 1) / kMostPixelsPerByte <= data) return true;
        return fail(tooSmallFor(frameWidth_, frameHeight_));
    }

    // The colour of each index: past the table's end black, transparent the background.
    void makeColours(const ColorMapObject* map) {
        colourCount_ = map ? static_cast<unsigned>(std::clamp(map->ColorCount, 0, 256)) : 0;
        for (unsigned i = 0; i < 256; ++i) {
            const bool inTable = i < colourCount_;
            colours_[i] =
                inTable ? std::array<std::uint8_t, 3>{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue}
                        : std::array<std::uint8_t, 3>{0, 0, 0};
            pastTable_[i] = !inTable;
        }
        if (transparent_ >= 0 && transparent_ < 256) {
            const layouts::Background& b = limits_.background;
            colours_[static_cast<unsigned>(transparent_)] = {b.red, b.green, b.blue};
            pastTable_[static_cast<unsigned>(transparent_)] = false;
        }
    }
    void paint(const GifPixelType* indices, std::uint8_t* rgb) {
        bool past = false;
        for (std::uint32_t x = 0; x < frameWidth_; ++x, rgb += 3) {
            std::memcpy(rgb, colours_[indices[x]].data(), 3);
            past |= pastTable_[indices[x]];
        }
        if (past && warning_.empty()) warning_ = indexPastPalette(colourCount_);
    }

    bool readLine(GifPixelType* into) {
        return DGifGetLine(gif_, into, static_cast<int>(frameWidth_)) != GIF_ERROR || libraryFailure(gif_->Error);
    }
    // The four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    bool readInterlaced() {
        static constexpr std::uint32_t kFirst[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (std::uint32_t y = kFirst[pass]; y < frameHeight_; y += kStep[pass]) {
                if (!readLine(image_.get() + std::size_t{y} * frameWidth_)) return false;
            }
        }
        return true;
    }

    // After the last row: the records that follow, to the trailer, for the count of images.
    bool countTheRest() {
        // An image without pixels has had no row to read its data by.
        if ((frameWidth_ == 0 || frameHeight_ == 0) && !skipImageData()) return false;
        std::uint64_t images = 1;
        while (images <= kMostImagesCounted) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &record) == GIF_ERROR) return libraryFailure(gif_->Error);
            if (record == TERMINATE_RECORD_TYPE) break;
            if (record == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageHeader(gif_) == GIF_ERROR) return libraryFailure(gif_->Error);
                if (!skipImageData()) return false;
                ++images;
            } else if (!skipExtension(false)) {
                return false;
            }
        }
        if (images > 1 && warning_.empty()) warning_ = firstOfImages(images);
        return true;
    }

    std::unique_ptr<InputFile> file_;
    GifFileType* gif_ = nullptr;
    std::uint32_t left_ = 0, top_ = 0, frameWidth_ = 0, frameHeight_ = 0;
    int transparent_ = NO_TRANSPARENT_COLOR;
    unsigned colourCount_ = 0;
    std::array<std::array<std::uint8_t, 3>, 256> colours_{};
    std::array<bool, 256> pastTable_{};
    bool interlaced_ = false;
    bool ended_ = false, interrupted_ = false;  // what the last short read of giflib's was
    std::vector<GifPixelType> indices_;         // a sequential image's row
    std::unique_ptr<GifPixelType[]> image_;     // an interlaced image, whole
    std::int32_t next_ = 0;
};

#endif

}  // namespace

std::unique_ptr<ImageReader> openGif(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                     runtime::Failure& why) {
#if LRGB_HAVE_GIF
    return openAs<GifReader>(why, limits, std::move(file));
#else
    (void)file;
    (void)limits;
    why = {runtime::Fault::unsupported,
           "a GIF image, which this build cannot read (it has no giflib); make it a BMP or PPM first"};
    return nullptr;
#endif
}

}  // namespace pictures

// TIFF, through libtiff: the first page, in strips or tiles, of 1, 2, 4, 8 or 16 bits a sample;
// grey (either way up), palette (any depth, through its colour map), RGB and CMYK, with or without
// alpha, contiguous or in separate planes; whatever compression this libtiff decodes (JPEG's YCbCr
// as RGB). LogLuv and LogL (SGILog compressed) come as libtiff's 8-bit RGB and grey, and old-style
// JPEG's YCbCr through libtiff's RGBA interface, as tiff2rgba reads them.
//
// Memory: a strip at a time (a strip of each plane when they are separate), a row at a time for
// contiguous strips over 4 MiB (libtiff reads those in pieces), a row of tiles at a time for tiles
// (only the tiles' rows inside the image); from the run's budget, each buffer checked against the
// size guard first, as the pair is. libtiff's own allocations are capped by the same budget. Of the
// pages after the first only so many are counted, by their links alone.
//
// libtiff's error handlers are global; the per-open handlers of TIFFOpenOptions bring its
// messages to this reader instead.
#include "FormatReaders.h"
#include "InputFile.h"
#include "layouts/SampleRules.h"

#if LRGB_HAVE_TIFF
#include <tiffio.h>
#endif

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace pictures {

#if LRGB_HAVE_TIFF
namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OpenOptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct Freer {
    void operator()(void* block) const { std::free(block); }
};
struct RgbaImageEnder {
    void operator()(TIFFRGBAImage* image) const {
        TIFFRGBAImageEnd(image);
        delete image;
    }
};

// The name libtiff puts in front of many of its messages; taken off again.
constexpr const char* kLibraryName = "tiff";

std::string photometricName(std::uint16_t photometric) {
    switch (photometric) {
    case PHOTOMETRIC_MASK: return "a transparency mask";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "a colour filter array (raw camera data)";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    case PHOTOMETRIC_YCBCR: return "YCbCr, but for JPEG in one plane,";
    default: return "photometric interpretation " + std::to_string(photometric);
    }
}

class TiffReader final : public ImageReader {
public:
    explicit TiffReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) { kind_ = "TIFF"; }

    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        if (!openLibrary(limits)) return false;
        TIFF* tiff = tiff_.get();
        std::uint32_t w = 0, h = 0;
        if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h)) {
            return fail(runtime::Fault::damaged, "the TIFF has no image size");
        }
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        if (w == 0 || h == 0) return fail(runtime::Fault::damaged, "the image has no pixels (" + size + ")");
        if (w > INT32_MAX || h > INT32_MAX)
            return fail(runtime::Fault::tooLarge, "the image is too large for a pair (" + size + ")");
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        if (!widthFitsAPair() || !readLayout() || !dataIsInTheFile() || !guardAllows()) return false;
        if (!makeTables()) return false;
        readProfile();
        if (throughRgba_) return prepareRgba();
        return tiled_ ? prepareTiles() : prepareStrips();
    }

    // Samples of 8 and 16 bits in grey, RGB and CMYK, read by strips or tiles.
    std::optional<StoredLayout> storedLayout() const override {
        if (throughRgba_ || colour_ == Colour::palette || (bits_ != 8 && bits_ != 16)) return std::nullopt;
        StoredLayout layout;
        layout.cmyk = colour_ == Colour::cmyk;
        layout.grey = colour_ == Colour::grey;
        layout.alpha = unassociatedAlpha_;
        layout.sixteen = bits_ == 16;
        return layout;
    }

    bool readStored(std::uint8_t* into) override {
        asStored_ = true;
        return readRow(into);
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        const bool read = throughRgba_ ? rgbaRow(rgb)
                          : tiled_     ? tileRow(rgb)
                          : byRows_    ? scanlineRow(rgb)
                                       : stripRow(rgb);
        if (!read) return false;
        ++row_;
        return true;
    }

    std::uint16_t orientation() const { return orientation_; }

private:
    std::size_t outputPixelBytes() const { return asStored_ ? storedLayout()->pixelBytes() : 3; }

    // The profile (TIFFTAG_ICCPROFILE, 34675) as libtiff holds it.
    void readProfile() {
        std::uint32_t bytes = 0;
        const std::uint8_t* data = nullptr;
        if (TIFFGetField(tiff_.get(), TIFFTAG_ICCPROFILE, &bytes, &data) && data && bytes > 0)
            colourTags_.profile.assign(data, data + bytes);
    }

    enum class Colour { grey, palette, rgb, cmyk };

    // ---- libtiff's side ----
    static TiffReader* self(thandle_t handle) { return static_cast<TiffReader*>(handle); }
    static tmsize_t readProc(thandle_t handle, void* into, tmsize_t count) {
        if (count <= 0) return 0;
        return static_cast<tmsize_t>(self(handle)->file_->read(into, static_cast<std::size_t>(count)));
    }
    static tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
        InputFile& file = *self(handle)->file_;
        std::optional<std::uint64_t> base = std::uint64_t{0};
        if (whence == SEEK_CUR) base = file.position();
        if (whence == SEEK_END) base = file.size();
        // Offsets back from the end or the position arrive as unsigned: the sum wraps to the target.
        const std::uint64_t target = base ? *base + offset : 0;
        return base && file.seek(target) ? target : static_cast<toff_t>(-1);
    }
    static int closeProc(thandle_t) { return 0; }  // the InputFile is this reader's to close
    static toff_t sizeProc(thandle_t handle) { return self(handle)->file_->size().value_or(0); }
    static int mapProc(thandle_t, void**, toff_t*) { return 0; }
    static void unmapProc(thandle_t, void*, toff_t) {}

    static int onError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
        char text[400];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string message = text;
        const std::string prefix = std::string(kLibraryName) + ": ";
        if (message.compare(0, prefix.size(), prefix) == 0) message.erase(0, prefix.size());
        TiffReader* reader = static_cast<TiffReader*>(user);
        // libtiff reports some damage it then works around; the first message is kept for the
        // call that does fail.
        if (reader->libraryError_.empty()) reader->libraryError_ = message;
        return 1;
    }
    // Unknown tags and the like: nothing a pair is the worse for.
    static int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

    // False with libtiff's reason for the call that failed, or `otherwise` when it gave none.
    bool libraryFailure(const std::string& otherwise) {
        const std::string message = libraryError_.empty() ? otherwise : "damaged TIFF data: " + libraryError_;
        libraryError_.clear();
        return fail(runtime::Fault::damaged, message);
    }

    bool openLibrary(const ReadLimits& limits) {
        const std::unique_ptr<TIFFOpenOptions, OpenOptionsFreer> options(TIFFOpenOptionsAlloc());
        if (!options) return fail(runtime::Fault::noMemory, "out of memory");
        // No one allocation of libtiff's may pass what the whole run may hold.
        const std::uint64_t budget = limits.memory ? limits.memory->total() : runtime::MemoryBudget::defaultBytes();
        TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(std::min<std::uint64_t>(
                                                               budget, std::numeric_limits<tmsize_t>::max())));
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, this);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, this);
        // libtiff reads its header from where the file stands, past the signature.
        if (!file_->seek(0)) return fail(file_->shortRead());
        // "m": no memory mapping, every read goes through the InputFile.
        tiff_.reset(TIFFClientOpenExt(kLibraryName, "rm", this, readProc, writeProc, seekProc, closeProc, sizeProc,
                                      mapProc, unmapProc, options.get()));
        if (!tiff_) return libraryFailure("damaged TIFF data");
        // Damage libtiff worked around while reading the first directory, or a broken link to a
        // later page, is no reason to refuse the first.
        libraryError_.clear();
        const std::uint64_t pages = countPages();
        if (pages > 1) warning_ = firstOfImages(pages);
        return true;
    }

    // The pages, as TIFFNumberOfDirectories counts them (each directory whose entry count and link
    // can be read, up to a link back to one already seen), but by the links alone and no further
    // than kMostImagesCounted + 1: libtiff would walk a chain of any length and keep every offset.
    std::uint64_t countPages() {
        TIFF* tiff = tiff_.get();
        const bool big = TIFFIsBigTIFF(tiff) != 0, bigEndian = TIFFIsBigEndian(tiff) != 0;
        const auto number = [&](std::uint64_t at, unsigned bytes, std::uint64_t& value) {
            std::uint8_t b[8];
            if (!file_->seek(at) || file_->read(b, bytes) != bytes) return false;
            value = 0;
            for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{b[bigEndian ? bytes - 1 - i : i]} << (8 * i);
            return true;
        };
        std::uint64_t at = TIFFCurrentDirOffset(tiff), pages = 0;
        std::set<std::uint64_t> seen{at};
        while (pages <= kMostImagesCounted) {
            std::uint64_t entries = 0, next = 0;
            // libtiff's own bound on a BigTIFF directory's entries.
            if (!number(at, big ? 8 : 2, entries) || (big && entries > 0xFFFF)) break;
            if (!number(at + (big ? 8 + 20 * entries : 2 + 12 * entries), big ? 8 : 4, next)) break;
            ++pages;
            if (next == 0 || !seen.insert(next).second) break;
            at = next;
        }
        return pages;
    }

    bool readLayout() {
        TIFF* tiff = tiff_.get();
        std::uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
        stored_ = compression == COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation_);
        std::uint16_t photometric = 0;
        if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
            return fail(runtime::Fault::damaged,
                        "the TIFF does not say what its samples are (it has no PhotometricInterpretation)");
        }
        if (!TIFFIsCODECConfigured(compression)) {
            const TIFFCodec* codec = TIFFFindCODEC(compression);
            return fail(runtime::Fault::unsupported,
                        "the TIFF is compressed by " +
                            (codec ? std::string(codec->name) : "method " + std::to_string(compression)) +
                            ", which this build cannot decode");
        }
        // Each row holds every sample of its pixels: a claim of thousands would size rows of
        // gigabytes from a file of a few bytes.
        if (samples_ > kMostSamples) {
            return fail(runtime::Fault::unsupported, "TIFFs of more than " + std::to_string(kMostSamples) +
                                                         " samples a pixel are not supported (this one says " +
                                                         std::to_string(samples_) + ")");
        }
        if (photometric == PHOTOMETRIC_LOGLUV || photometric == PHOTOMETRIC_LOGL) {
            // Luminance as a logarithm, which libtiff's SGILog codec turns into 8-bit RGB (or grey)
            // itself, as its RGBA interface does; its samples are otherwise signed or floating
            // point. From here on the file is read as the RGB (or grey) the codec gives.
            const bool luv = photometric == PHOTOMETRIC_LOGLUV;
            const bool sgiLog = compression == COMPRESSION_SGILOG || (luv && compression == COMPRESSION_SGILOG24);
            if (!sgiLog || planar != PLANARCONFIG_CONTIG ||
                !TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT)) {
                libraryError_.clear();
                return fail(runtime::Fault::unsupported,
                            std::string(luv ? "LogLuv" : "LogL") +
                                " TIFFs are not supported unless SGILog compressed in one plane");
            }
            TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_);
            TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
            photometric = luv ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
        }
        if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
            return fail(unsupportedSamples(format));
        }

        std::uint16_t baseSamples = 0;
        switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE:
            colour_ = Colour::grey;
            minIsWhite_ = photometric == PHOTOMETRIC_MINISWHITE;
            baseSamples = 1;
            break;
        case PHOTOMETRIC_PALETTE:
            colour_ = Colour::palette;
            baseSamples = 1;
            break;
        case PHOTOMETRIC_RGB:
            colour_ = Colour::rgb;
            baseSamples = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
            if (inks != INKSET_CMYK)
                return fail(runtime::Fault::unsupported, "TIFFs of inks other than CMYK are not supported");
            colour_ = Colour::cmyk;
            baseSamples = 4;
            break;
        }
        case PHOTOMETRIC_YCBCR:
            if (compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG) {
                // libjpeg turns YCbCr into RGB, upsampling as it goes.
                if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
                    return libraryFailure("damaged TIFF data: its JPEG data cannot be read as RGB");
                }
                colour_ = Colour::rgb;
                baseSamples = 3;
                break;
            }
            if (compression == COMPRESSION_OJPEG) {
                // Old-style JPEG: libtiff's RGBA interface converts its YCbCr, upsampled as the
                // tags say, as tiff2rgba reads it.
                char why[1024] = "";
                if (!TIFFRGBAImageOK(tiff, why)) {
                    libraryError_.clear();
                    return fail(runtime::Fault::unsupported,
                                std::string("this old-style JPEG TIFF cannot be read: ") + why);
                }
                colour_ = Colour::rgb;
                baseSamples = 3;
                throughRgba_ = true;
                break;
            }
            [[fallthrough]];
        default:
            return fail(runtime::Fault::unsupported, "TIFFs in " + photometricName(photometric) + " are not supported");
        }
        if (bits_ != 1 && bits_ != 2 && bits_ != 4 && bits_ != 8 && bits_ != 16) {
            return fail(runtime::Fault::unsupported,
                        "TIFFs of " + std::to_string(bits_) + "-bit samples are not supported");
        }
        if (samples_ < baseSamples) {
            return fail(runtime::Fault::damaged, "damaged TIFF data: " + std::to_string(samples_) +
                                                     " samples a pixel are too few for its colours");
        }
        std::uint16_t extras = 0;
        std::uint16_t* extraKinds = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
        // Associated alpha is already multiplied into the colours, which are then the colours
        // over black as they stand, and go over another background by what alpha leaves (grey
        // and RGB; a palette's or CMYK's is left over black); other extra samples are not alpha.
        const std::uint16_t kind = samples_ > baseSamples && extras > 0 && extraKinds ? extraKinds[0] : 0;
        unassociatedAlpha_ = kind == EXTRASAMPLE_UNASSALPHA;
        associatedAlpha_ = kind == EXTRASAMPLE_ASSOCALPHA && (colour_ == Colour::grey || colour_ == Colour::rgb);
        channels_ = baseSamples;
        used_ = baseSamples + (unassociatedAlpha_ || associatedAlpha_ ? 1 : 0);
        separate_ = planar == PLANARCONFIG_SEPARATE && samples_ > 1;
        tiled_ = TIFFIsTiled(tiff) != 0;
        maxValue_ = (std::uint32_t{1} << bits_) - 1;
        return true;
    }

    // Every strip or tile within the file: a file cut short is refused before any output.
    bool dataIsInTheFile() {
        const auto size = file_->size();
        if (!size) return true;
        TIFF* tiff = tiff_.get();
        const std::uint32_t pieces = tiled_ ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        std::uint64_t end = 0;
        for (std::uint32_t i = 0; i < pieces; ++i) {
            const std::uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
            if (bytes == 0) continue;
            if (offset > std::numeric_limits<std::uint64_t>::max() - bytes)
                return fail(runtime::Fault::damaged, "damaged TIFF data: a strip lies beyond any file");
            end = std::max(end, offset + bytes);
        }
        if (!libraryError_.empty()) return libraryFailure("damaged TIFF data");
        if (end <= *size) return true;
        return fail(runtime::Fault::cutShort, "the file ends early: its image data runs to byte " +
                                                  std::to_string(end) + ", the file holds " + std::to_string(*size));
    }

    bool makeTables() {
        toEight_.resize(std::size_t{maxValue_} + 1);
        for (std::uint32_t v = 0; v <= maxValue_; ++v) {
            toEight_[v] = layouts::scaledSample(minIsWhite_ ? maxValue_ - v : v, maxValue_);
        }
        if (colour_ != Colour::palette) return true;
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tiff_.get(), TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
            return fail(runtime::Fault::damaged, "damaged TIFF data: a palette TIFF without its colour map");
        }
        // libtiff holds 2^bits entries of each.
        palette_.resize(toEight_.size());
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            palette_[i] = {layouts::scaledSample(red[i], 65535), layouts::scaledSample(green[i], 65535),
                           layouts::scaledSample(blue[i], 65535)};
        }
        return true;
    }

    // Bytes a row of `pixels` pixels of `samples` samples takes, rounded up to whole bytes.
    std::uint64_t packedBytes(std::uint64_t pixels, std::uint64_t samples) const {
        return (pixels * samples * bits_ + 7) / 8;
    }

    bool prepareStrips() {
        TIFF* tiff = tiff_.get();
        std::uint32_t rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        bandRows_ = std::clamp<std::uint32_t>(rowsPerStrip, 1, static_cast<std::uint32_t>(height_));
        planeRowBytes_ = TIFFScanlineSize64(tiff);
        pieceBytes_ = TIFFVStripSize64(tiff, bandRows_);
        const auto rowBytes = bufferSize(planeRowBytes_);
        if (planeRowBytes_ < packedBytes(static_cast<std::uint64_t>(width_), separate_ ? 1 : samples_) || !rowBytes ||
            pieceBytes_ < product(planeRowBytes_, bandRows_).value_or(UINT64_MAX)) {
            return libraryFailure("damaged TIFF data: its strips are not the size their rows need");
        }
        if (separate_) return makeBand(used_, "a TIFF in separate planes is read a strip of each plane at a time");
        if (pieceBytes_ <= kWholeStripBytes) return makeBand(1, "a TIFF is read a strip at a time");
        byRows_ = true;
        if (!mayHold(*rowBytes, "a TIFF of long strips is read a row at a time")) return false;
        rowBuffer_.resize(*rowBytes);
        return true;
    }

    bool prepareTiles() {
        TIFF* tiff = tiff_.get();
        std::uint32_t tileWidth = 0, tileLength = 0;
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
        if (tileWidth == 0 || tileLength == 0)
            return fail(runtime::Fault::damaged, "damaged TIFF data: tiles of no size");
        tileWidth_ = tileWidth;
        bandRows_ = tileLength;
        tilesAcross_ = (static_cast<std::uint32_t>(width_) - 1) / tileWidth + 1;
        planeRowBytes_ = TIFFTileRowSize64(tiff);
        const std::uint64_t tileBytes = TIFFTileSize64(tiff);
        const std::uint64_t tileSamples = separate_ ? 1 : samples_;
        if (planeRowBytes_ < packedBytes(tileWidth, tileSamples) ||
            tileBytes < product(planeRowBytes_, tileLength).value_or(UINT64_MAX)) {
            return libraryFailure("damaged TIFF data: its tiles are not the size their rows need");
        }
        // Only a tile's rows inside the image are decoded (libtiff stops where it is asked to):
        // a tile may reach far below a small image.
        pieceBytes_ = planeRowBytes_ * std::min<std::uint32_t>(tileLength, static_cast<std::uint32_t>(height_));
        return makeBand(std::uint64_t{tilesAcross_} * (separate_ ? used_ : 1),
                        "a tiled TIFF is read a row of tiles at a time");
    }

    // A buffer that follows the image, before it is made: refused as the guard refuses a pair of
    // its size from this file (a header's claim that the file's bytes could not fill), then taken
    // from the budget.
    bool mayHold(std::uint64_t bytes, const char* what) {
        const std::string refusal = limits_.guard.refusal(fileBytes_, bytes);
        if (!refusal.empty()) return fail(runtime::Fault::tooLarge, std::string(what) + ": " + refusal);
        return takeMemory(bytes, what);
    }

    bool makeBand(std::uint64_t pieces, const char* what) {
        const auto bytes = product(pieceBytes_, pieces);
        if (!bytes || !bufferSize(bytes))
            return fail(runtime::Fault::tooLarge, std::string(what) + ", and this one's is too large for this machine");
        if (!mayHold(*bytes, what)) return false;
        // Zeroed: a damaged CCITT strip is decoded with a warning, and the rows it did not reach
        // are left as they were. By calloc, whose large blocks come zeroed from the system and
        // take memory only where the decoder writes: a header's claim the data never fills costs
        // nothing.
        band_.reset(static_cast<std::uint8_t*>(std::calloc(*bufferSize(bytes), 1)));
        if (!band_)
            return fail(runtime::Fault::noMemory, std::string(what) + ", and there is not the memory for this one's");
        return true;
    }

    bool prepareRgba() {
        TIFF* tiff = tiff_.get();
        char why[1024] = "";
        rgba_.reset(new (std::nothrow) TIFFRGBAImage{});
        if (!rgba_) return fail(runtime::Fault::noMemory, "out of memory");
        if (!TIFFRGBAImageBegin(rgba_.get(), tiff, 1, why)) {
            libraryError_.clear();
            return fail(runtime::Fault::damaged, std::string("damaged TIFF data: ") + why);
        }
        // The rows as stored: the orientation is applied as for any other TIFF.
        rgba_->req_orientation = rgba_->orientation;
        std::uint32_t rows = 0;
        if (tiled_) {
            TIFFGetField(tiff, TIFFTAG_TILELENGTH, &rows);
        } else {
            TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rows);
        }
        bandRows_ = std::clamp<std::uint32_t>(rows, 1, static_cast<std::uint32_t>(height_));
        // The band as 32-bit pixels, and libtiff's own buffer of a strip or tile beside it.
        const auto raster = product(std::uint64_t{static_cast<std::uint32_t>(width_)} * 4, bandRows_);
        const std::uint64_t library = tiled_ ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
        const char* what = tiled_ ? "an old-style JPEG TIFF in tiles is read a row of tiles at a time"
                                  : "an old-style JPEG TIFF is read a strip at a time";
        if (!raster || !bufferSize(*raster / 4) || library > UINT64_MAX - *raster)
            return fail(runtime::Fault::tooLarge, std::string(what) + ", and this one's is too large for this machine");
        if (!mayHold(*raster + library, what)) return false;
        raster_.reset(new (std::nothrow) std::uint32_t[*bufferSize(*raster / 4)]);
        if (!raster_)
            return fail(runtime::Fault::noMemory, std::string(what) + ", and there is not the memory for this one's");
        return true;
    }

    // ---- rows ----
    bool rgbaRow(std::uint8_t* rgb) {
        const std::uint32_t y = static_cast<std::uint32_t>(row_), inBand = y % bandRows_;
        const std::uint32_t w = static_cast<std::uint32_t>(width_);
        if (inBand == 0) {
            rgba_->row_offset = static_cast<int>(y);
            rgba_->col_offset = 0;
            if (!TIFFRGBAImageGet(rgba_.get(), raster_.get(), w, rowsFrom(y)))
                return libraryFailure("damaged TIFF data in the strip at row " + std::to_string(row_));
        }
        const std::uint32_t* pixels = raster_.get() + std::size_t{inBand} * w;
        for (std::uint32_t x = 0; x < w; ++x, rgb += 3) {
            rgb[0] = static_cast<std::uint8_t>(TIFFGetR(pixels[x]));
            rgb[1] = static_cast<std::uint8_t>(TIFFGetG(pixels[x]));
            rgb[2] = static_cast<std::uint8_t>(TIFFGetB(pixels[x]));
        }
        return true;
    }

    bool scanlineRow(std::uint8_t* rgb) {
        if (TIFFReadScanline(tiff_.get(), rowBuffer_.data(), static_cast<std::uint32_t>(row_), 0) < 0) {
            return libraryFailure("damaged TIFF data at row " + std::to_string(row_));
        }
        const std::uint8_t* planes[] = {rowBuffer_.data()};
        convert(planes, static_cast<std::size_t>(width_), rgb);
        return true;
    }

    bool stripRow(std::uint8_t* rgb) {
        TIFF* tiff = tiff_.get();
        const std::uint32_t y = static_cast<std::uint32_t>(row_), inBand = y % bandRows_;
        const std::uint16_t planeCount = separate_ ? used_ : 1;
        if (inBand == 0) {
            for (std::uint16_t s = 0; s < planeCount; ++s) {
                const std::uint32_t strip = TIFFComputeStrip(tiff, y, s);
                if (!readPiece(TIFFReadEncodedStrip(tiff, strip, piece(s), static_cast<tmsize_t>(pieceBytes_)), strip,
                               rowsFrom(y), "strip")) {
                    return false;
                }
            }
        }
        const std::uint8_t* planes[kMostUsed];
        for (std::uint16_t s = 0; s < planeCount; ++s) planes[s] = piece(s) + inBand * planeRowBytes_;
        convert(planes, static_cast<std::size_t>(width_), rgb);
        return true;
    }

    bool tileRow(std::uint8_t* rgb) {
        TIFF* tiff = tiff_.get();
        const std::uint32_t y = static_cast<std::uint32_t>(row_), inBand = y % bandRows_;
        const std::uint16_t planeCount = separate_ ? used_ : 1;
        if (inBand == 0) {
            for (std::uint32_t t = 0; t < tilesAcross_; ++t) {
                for (std::uint16_t s = 0; s < planeCount; ++s) {
                    const std::uint32_t tile = TIFFComputeTile(tiff, t * tileWidth_, y, 0, separate_ ? s : 0);
                    if (!readPiece(TIFFReadEncodedTile(tiff, tile, piece(t * planeCount + s),
                                                       static_cast<tmsize_t>(rowsFrom(y) * planeRowBytes_)),
                                   tile, rowsFrom(y), "tile")) {
                        return false;
                    }
                }
            }
        }
        for (std::uint32_t t = 0; t < tilesAcross_; ++t) {
            const std::uint32_t x = t * tileWidth_;
            const std::uint8_t* planes[kMostUsed];
            for (std::uint16_t s = 0; s < planeCount; ++s) {
                planes[s] = piece(t * planeCount + s) + inBand * planeRowBytes_;
            }
            convert(planes, std::min<std::uint32_t>(tileWidth_, static_cast<std::uint32_t>(width_) - x),
                    rgb + outputPixelBytes() * std::size_t{x});
        }
        return true;
    }

    std::uint8_t* piece(std::uint64_t i) { return band_.get() + i * pieceBytes_; }
    std::uint32_t rowsFrom(std::uint32_t y) const {
        return std::min<std::uint32_t>(bandRows_, static_cast<std::uint32_t>(height_) - y);
    }
    bool readPiece(tmsize_t got, std::uint32_t strile, std::uint32_t rows, const char* what) {
        if (got < 0)
            return libraryFailure("damaged TIFF data in the " + std::string(what) + " at row " + std::to_string(row_));
        // Stored data is read by the size its rows need, past a byte count too small for them:
        // into the next strip's bytes (a RowsPerStrip that overflows makes one of many strips).
        const std::uint64_t held = stored_ ? std::min<std::uint64_t>(static_cast<std::uint64_t>(got),
                                                                     TIFFGetStrileByteCount(tiff_.get(), strile))
                                           : static_cast<std::uint64_t>(got);
        if (held < rows * planeRowBytes_) {
            return fail(runtime::Fault::damaged, "damaged TIFF data: a " + std::string(what) + " at row " +
                                                     std::to_string(row_) + " holds too few bytes");
        }
        return true;
    }

    // The value of sample `index` of a row of packed samples (libtiff gives 16-bit ones in this
    // machine's byte order, and those under 8 bits first in the high bits).
    std::uint32_t sampleAt(const std::uint8_t* row, std::size_t index) const {
        switch (bits_) {
        case 8: return row[index];
        case 16: {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * index, 2);
            return v;
        }
        default: {
            const std::size_t bit = index * bits_;
            return (row[bit / 8] >> (8 - bits_ - bit % 8)) & maxValue_;
        }
        }
    }

    // `pixels` pixels, from each used sample's row start (one row when contiguous).
    void convert(const std::uint8_t* const* planes, std::size_t pixels, std::uint8_t* rgb) const {
        if (asStored_) return convertStored(planes, pixels, rgb);
        if (!separate_ && bits_ == 8 && colour_ == Colour::rgb && samples_ == 3) {
            std::memcpy(rgb, planes[0], pixels * 3);
            return;
        }
        if (!separate_ && bits_ == 8 && colour_ == Colour::grey && samples_ == 1) {
            for (std::size_t x = 0; x < pixels; ++x) std::memset(rgb + 3 * x, toEight_[planes[0][x]], 3);
            return;
        }
        std::uint32_t v[kMostUsed] = {};
        for (std::size_t x = 0; x < pixels; ++x, rgb += 3) {
            for (std::uint16_t s = 0; s < used_; ++s) {
                v[s] = separate_ ? sampleAt(planes[s], x) : sampleAt(planes[0], x * samples_ + s);
            }
            const std::uint32_t a = v[channels_];
            const layouts::Background& b = limits_.background;
            switch (colour_) {
            case Colour::grey:
                if (unassociatedAlpha_ || associatedAlpha_) {
                    const std::uint32_t grey = minIsWhite_ ? maxValue_ - v[0] : v[0];
                    for (int c = 0; c < 3; ++c)
                        rgb[c] = associatedAlpha_ ? layouts::overPremultiplied(grey, a, maxValue_, b[c])
                                                  : layouts::over(grey, a, maxValue_, b[c]);
                } else {
                    std::memset(rgb, toEight_[v[0]], 3);
                }
                continue;
            case Colour::rgb:
                for (int c = 0; c < 3; ++c) {
                    rgb[c] = unassociatedAlpha_ ? layouts::over(v[c], a, maxValue_, b[c])
                             : associatedAlpha_ ? layouts::overPremultiplied(v[c], a, maxValue_, b[c])
                                                : toEight_[v[c]];
                }
                continue;
            case Colour::palette: std::memcpy(rgb, palette_[v[0]].data(), 3); break;
            case Colour::cmyk: {
                // Ink is what is taken from white: full scale less each ink, over what black leaves.
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::overBlack(maxValue_ - v[c], maxValue_ - v[3], maxValue_);
                break;
            }
            }
            if (unassociatedAlpha_) {
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::over(rgb[c], toEight_[a], b[c]);
            }
        }
    }

    // The same pixels as the file holds them, for the colour layer: grey turned the right way
    // up and repeated, the inks and the alpha as they are.
    void convertStored(const std::uint8_t* const* planes, std::size_t pixels, std::uint8_t* into) const {
        const StoredLayout layout = *storedLayout();
        const unsigned colours = layout.cmyk ? 4 : 3;
        std::uint32_t v[kMostUsed] = {};
        std::uint32_t out[kMostUsed] = {};
        for (std::size_t x = 0; x < pixels; ++x) {
            for (std::uint16_t s = 0; s < used_; ++s) {
                v[s] = separate_ ? sampleAt(planes[s], x) : sampleAt(planes[0], x * samples_ + s);
            }
            for (unsigned c = 0; c < colours; ++c) {
                out[c] = colour_ == Colour::grey ? (minIsWhite_ ? maxValue_ - v[0] : v[0]) : v[c];
            }
            if (layout.alpha) out[colours] = v[channels_];
            for (unsigned c = 0; c < layout.channels(); ++c) {
                if (layout.sixteen) {
                    const auto word = static_cast<std::uint16_t>(out[c]);
                    std::memcpy(into, &word, 2);
                    into += 2;
                } else {
                    *into++ = static_cast<std::uint8_t>(out[c]);
                }
            }
        }
    }

    // The colours and one alpha: CMYK and its alpha at most.
    static constexpr std::uint16_t kMostUsed = 5;
    // Strips up to this long are read whole: libtiff then inflates each in one call (through
    // libdeflate), well over twice as fast as row by row. Longer contiguous ones go a row at a
    // time, which libtiff reads in pieces.
    static constexpr std::uint64_t kWholeStripBytes = std::uint64_t{4} << 20;
    // As ImageMagick's limit of channels.
    static constexpr std::uint16_t kMostSamples = 64;
    // Pages after these are not counted (a file may chain a million directories).

    std::unique_ptr<InputFile> file_;  // declared first: libtiff reads through it until it closes
    std::unique_ptr<TIFF, TiffCloser> tiff_;
    std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> rgba_;  // ended before libtiff closes
    std::unique_ptr<std::uint32_t[]> raster_;              // a band of rgba_'s pixels
    std::string libraryError_;
    std::uint16_t bits_ = 1, samples_ = 1, orientation_ = ORIENTATION_TOPLEFT;
    Colour colour_ = Colour::grey;
    bool unassociatedAlpha_ = false, associatedAlpha_ = false, minIsWhite_ = false, separate_ = false, stored_ = false,
         tiled_ = false, byRows_ = false;
    bool throughRgba_ = false;  // old-style JPEG's YCbCr, through libtiff's RGBA interface
    bool asStored_ = false;     // rows go to the colour layer as stored (readStored)
    std::uint16_t channels_ = 1, used_ = 1;
    std::uint32_t maxValue_ = 1;
    std::vector<std::uint8_t> toEight_;
    std::vector<std::array<std::uint8_t, 3>> palette_;
    std::vector<std::uint8_t> rowBuffer_;
    // Unless read by rows: a band of rows, as strips (one for each plane) or tiles, each
    // pieceBytes_ long.
    std::unique_ptr<std::uint8_t, Freer> band_;
    std::uint64_t pieceBytes_ = 0, planeRowBytes_ = 0;
    std::uint32_t bandRows_ = 0, tileWidth_ = 0, tilesAcross_ = 0;
    std::int32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openTiff(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                      runtime::Failure& why) {
    return openUpright<TiffReader>(why, limits, std::move(file));
}
#endif

}  // namespace pictures

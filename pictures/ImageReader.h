// pictures/: for the engine and Python; uses layouts/, runtime/, writer/ and reader/.
// Readers of ordinary pictures, for making pairs: PNG (when built with libpng), JPEG (with
// libjpeg), BMP and the netpbm formats (PPM, PGM, PBM, binary and plain). Each gives the image as
// rows of 8-bit red, green, blue, top row first, whatever the file's own depth and layout: 16-bit
// samples and other maxvals are scaled with rounding, palettes expanded, grey repeated into the
// three channels, alpha composited onto the run's background (black unless asked: transparent is
// black, half-transparent is dimmed), CMYK made RGB, colours converted to sRGB by the file's
// colour profile (ColourProfiles.h; not with keepValues), and a photograph turned upright by its
// EXIF orientation.
//
// Memory stays at about a row for every kind but these: an interlaced (Adam7) PNG delivers no
// row whole before its last pass, so its reader holds the whole image at the file's depth; a
// progressive JPEG is held by libjpeg as coefficients; a photograph upside down or a quarter
// turn is held whole to be turned; and a run-length BMP keeps where each row starts. They take
// their memory from the run's MemoryBudget. No buffer is sized from a header before the header's claim is checked
// against the bytes the file holds and against the SizeGuard.
#pragma once

#include "layouts/Background.h"
#include "runtime/Failure.h"
#include "runtime/MemoryBudget.h"
#include "runtime/SizeGuard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

// What a run allows its readers. Without a budget each reader may hold up to
// MemoryBudget::defaultBytes() for itself.
struct ReadLimits {
    runtime::SizeGuard guard{true};  // the guard's refusals, checked while the picture opens; none by default
    runtime::MemoryBudget* memory = nullptr;
    const std::atomic<bool>* cancelled = nullptr;  // ends a wait for memory or for a pipe's bytes
    bool applyOrientation = true;  // turn the rows as the file's orientation tag says; false for pack --no-orient
    // How long a pipe may stay silent before its first byte: a FIFO that nothing writes to.
    std::chrono::milliseconds pipeWait{30000};
    layouts::Background background{};  // what transparent pixels are laid over
    bool keepValues = false;           // the samples as stored, no colour profile applied
};

// How a picture's colours are described, as far as its file says: for the colour layer
// (ColourProfiles.h), which converts them to sRGB.
struct ColourTags {
    std::vector<std::uint8_t> profile;  // an embedded ICC profile, whole
    bool srgb = false;                  // said to be sRGB without a profile (PNG's sRGB chunk)
    // PNG's gAMA and cHRM, both there without a profile: the gamma the samples are encoded with
    // (0.45455 for 2.2), and the white point's and primaries' chromaticities x, y.
    double gamma = 0;
    std::optional<std::array<double, 8>> chromaticities;  // white, red, green, blue
    std::string damage;                                   // why a profile the file holds was not taken
};

// A row's samples as the file holds them, before any colour is converted or laid over the
// background: the colours (RGB, a grey repeated in all three, or CMYK), then an unassociated
// alpha where there is one; bytes, or 16-bit words in this machine's order unless bigEndian.
struct StoredLayout {
    bool cmyk = false;      // cyan, magenta, yellow and black, as amounts of ink
    bool inverted = false;  // CMYK stored as full scale less each ink (Adobe's JPEGs)
    bool grey = false;      // red, green and blue are one grey
    bool alpha = false;
    bool sixteen = false;
    bool bigEndian = false;
    unsigned channels() const { return (cmyk ? 4 : 3) + (alpha ? 1 : 0); }
    unsigned pixelBytes() const { return channels() * (sixteen ? 2 : 1); }
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const char* kind() const { return kind_; }  // "PNG", "BMP", "PPM", ...

    // Fills width() * 3 bytes with the next row. False once the file turns out damaged or
    // short (failure() says how), or when every row has been read.
    virtual bool readRow(std::uint8_t* rgb) = 0;
    const runtime::Failure& failure() const { return error_; }
    const std::string& error() const { return error_.detail; }
    // Set once the rows are read when the file gave less than its header promised but the rest
    // is black by the format's own rules (a run-length BMP's early end of image).
    const std::string& warning() const { return warning_; }
    // Pixel bytes of the pair that the file's own bytes are known to hold (an uncompressed
    // picture, checked to be complete); 0 when only decoding can tell.
    std::uint64_t bytesAssured() const { return assured_; }

    // What the file says of its colours. A reader that fills it also gives its stored samples:
    // storedLayout() says how, and readStored() fills width() * storedLayout().pixelBytes() bytes
    // with the next row instead of readRow() (one or the other, never both).
    const ColourTags& colourTags() const { return colourTags_; }
    virtual std::optional<StoredLayout> storedLayout() const { return std::nullopt; }
    virtual bool readStored(std::uint8_t*) { return false; }

protected:
    // A layer over another reader's rows (a turn, a colour conversion) shows that reader's
    // picture: its size, kind and assured bytes.
    void takeShapeOf(const ImageReader& stored) {
        width_ = stored.width_;
        height_ = stored.height_;
        kind_ = stored.kind_;
        assured_ = stored.assured_;
    }

    // Keeps the first reason; always false, for `return fail(...)`.
    bool fail(const runtime::Failure& why) {
        error_.keepFirst(why);
        return false;
    }
    bool fail(runtime::Fault code, const std::string& detail) { return fail({code, detail}); }

    // Once width_ is known, before any row buffer: false (with the reason) when no pair can hold
    // a row that wide.
    bool widthFitsAPair();
    // Once the size is known, before any buffer that follows it: false (with the reason) when the
    // guard refuses a pair this large from a file this small.
    bool guardAllows();
    // Called first by each reader's open(): the limits, and the bytes the file holds.
    void limitBy(const ReadLimits& limits, std::uint64_t fileBytes) {
        limits_ = limits;
        fileBytes_ = fileBytes;
    }
    // Memory for a buffer that follows the image's size: from the run's budget (waiting while
    // other jobs hold it) or, without one, within the default budget. False with the reason,
    // which starts with `what` (why the memory is needed).
    bool takeMemory(std::uint64_t bytes, const char* what);
    // For a reader that holds another: `bytes` more than `inner` holds, taken with what it holds
    // as one grant (given back while waiting), so that a job never waits holding memory.
    bool takeMemoryBeside(ImageReader& inner, std::uint64_t bytes, const char* what);

    std::int32_t width_ = 0, height_ = 0;
    const char* kind_ = "";
    runtime::Failure error_;
    std::string warning_;
    std::uint64_t assured_ = 0;
    ColourTags colourTags_;
    ReadLimits limits_;
    std::uint64_t fileBytes_ = 0;
    runtime::MemoryBudget::Grant memory_;
    std::uint64_t memoryTaken_ = 0;  // by the last takeMemory, with or without a budget
};

// The format is told by the file's first bytes, never by its name. Null, with a one-line reason
// in `why`, when the file cannot be opened, is no picture this build reads, its header is
// damaged or describes an image a pair cannot hold, or `limits` refuse it. A pipe is read to its
// end into an unnamed temporary file first, so that it is checked as a file of that size is;
// other files that are not regular (devices, folders) are refused.
std::unique_ptr<ImageReader> openImage(const std::string& path, runtime::Failure& why, const ReadLimits& limits = {});

// What openImage reads in this build, in the order people know them: "PNG, JPEG, TIFF, GIF,
// WebP, BMP or PPM/PGM/PBM".
std::string formatsRead();

}  // namespace pictures

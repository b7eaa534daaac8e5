// What each format unit gives openImage: a test of the file's first bytes and an opener.
// Internal to pictures/.
#pragma once

#include "ColourProfiles.h"
#include "ImageReader.h"
#include "InputFile.h"
#include "Orientation.h"
#include "layouts/Exif.h"
#include "layouts/Signatures.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pictures {

// An opener is called with the file's first bytes, as many as the kind's signature has, and the
// file standing just after them.
struct PictureFormat {
    layouts::PictureKind kind;
    std::unique_ptr<ImageReader> (*open)(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                         const ReadLimits& limits, runtime::Failure& why);
    // False where this build lacks the format's library: its opener says so, and the lists of
    // what the build reads leave it out.
    bool decodes = true;
};

std::unique_ptr<ImageReader> openBmp(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                     const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openNetpbm(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                        const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openJpeg(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                      const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openPng(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                     const ReadLimits& limits, runtime::Failure& why);

#if defined(_WIN32)
// The Windows build's PNG, JPEG, TIFF and GIF, decoded by the Windows Imaging Component
// (WicReader.cpp).
std::unique_ptr<ImageReader> openWicPng(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                        const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openWicJpeg(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                         const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openWicTiff(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                         const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openWicGif(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                        const ReadLimits& limits, runtime::Failure& why);
#else
// TIFF through libtiff (TiffReader.cpp).
std::unique_ptr<ImageReader> openTiff(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                      const ReadLimits& limits, runtime::Failure& why);
// GIF through giflib (GifReader.cpp), WebP through libwebp (WebpReader.cpp).
std::unique_ptr<ImageReader> openGif(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                     const ReadLimits& limits, runtime::Failure& why);
std::unique_ptr<ImageReader> openWebp(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                      const ReadLimits& limits, runtime::Failure& why);
#endif

// A file of several images (a GIF's or WebP's frames) makes a pair of the first, and says so.
// Counting stops past this many: a file of a few bytes an image could hold millions.
inline constexpr std::uint64_t kMostImagesCounted = 10000;
inline std::string firstOfImages(std::uint64_t images) {
    return "the file holds " +
           (images > kMostImagesCounted ? "more than " + std::to_string(kMostImagesCounted) : std::to_string(images)) +
           " images; the pair has the first";
}

// Indexed pixels past the end of their palette are black, and said once.
inline std::string indexPastPalette(unsigned colours) {
    return "pixels index past the palette's " + std::to_string(colours) + " colours; they are black";
}

inline runtime::Failure noPixels(std::uint64_t width, std::uint64_t height) {
    return {runtime::Fault::damaged,
            "the image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")"};
}

// For a reader that has found the file's data too small for any encoding of its pixels.
inline runtime::Failure tooSmallFor(std::uint64_t width, std::uint64_t height) {
    return {runtime::Fault::cutShort, "the file ends early: it is too small to hold the pixels of a " +
                                          std::to_string(width) + " x " + std::to_string(height) + " image"};
}

// A TIFF's SampleFormat other than unsigned (layouts::kTiffSigned, ...), refused by its name.
inline runtime::Failure unsupportedSamples(unsigned format) {
    const std::string kind = format == layouts::kTiffSigned          ? "signed"
                             : format == layouts::kTiffFloatingPoint ? "floating-point"
                                                                     : "";
    return {runtime::Fault::unsupported,
            "TIFFs of " + (kind.empty() ? "sample format " + std::to_string(format) : kind + " samples") +
                " are not supported"};
}

// A reader whose open(limits) reads the header: null, with the reader's reason, when it fails;
// its colours converted to sRGB where its file describes them (ColourProfiles.h).
template <class Format, class... Args>
std::unique_ptr<ImageReader> openAs(runtime::Failure& why, const ReadLimits& limits, std::unique_ptr<InputFile> file,
                                    Args... args) {
    auto reader = std::make_unique<Format>(std::move(file), args...);
    if (!reader->open(limits)) {
        why = reader->failure();
        return nullptr;
    }
    return colourManaged(std::move(reader), limits);
}

// The same for a format that records how its picture is turned (orientation(), 1 to 8, EXIF's
// values, which TIFF's Orientation tag shares): the reader turned upright, unless the run keeps
// the stored order.
template <class Format>
std::unique_ptr<ImageReader> openUpright(runtime::Failure& why, const ReadLimits& limits,
                                         std::unique_ptr<InputFile> file) {
    auto reader = std::make_unique<Format>(std::move(file));
    if (!reader->open(limits)) {
        why = reader->failure();
        return nullptr;
    }
    const int orientation = limits.applyOrientation ? reader->orientation() : 1;
    return orientedReader(colourManaged(std::move(reader), limits), orientation, limits, why);
}

}  // namespace pictures

// What each format unit gives openImage: a test of the file's first bytes and an opener.
// Internal to pictures/.
#pragma once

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
#endif

// A TIFF's SampleFormat other than unsigned (layouts::kTiffSigned, ...), refused by its name.
inline runtime::Failure unsupportedSamples(unsigned format) {
    const std::string kind = format == layouts::kTiffSigned          ? "signed"
                             : format == layouts::kTiffFloatingPoint ? "floating-point"
                                                                     : "";
    return {runtime::Fault::unsupported,
            "TIFFs of " + (kind.empty() ? "sample format " + std::to_string(format) : kind + " samples") +
                " are not supported"};
}

// A reader whose open(limits) reads the header: null, with the reader's reason, when it fails.
template <class Format, class... Args>
std::unique_ptr<ImageReader> openAs(runtime::Failure& why, const ReadLimits& limits, std::unique_ptr<InputFile> file,
                                    Args... args) {
    auto reader = std::make_unique<Format>(std::move(file), args...);
    if (!reader->open(limits)) {
        why = reader->failure();
        return nullptr;
    }
    return reader;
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
    return orientedReader(std::move(reader), orientation, limits, why);
}

}  // namespace pictures

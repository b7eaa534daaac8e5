// The formats lrgb writes, written once: each one's name, file extensions, options with their
// ranges and defaults, and whether it can go to a pipe. The command line's options and checks,
// Python's lrgb.formats() and the archive's --to and options are made from this table; which of
// them a build has, and the writers themselves, are pictures/ImageWriters.h's.
#pragma once

#include <cstddef>

namespace layouts {

enum class ImageFormat { png, bmp, ppm, jpeg, tiff, webp };

// A whole-number option: --level, --quality. Formats may share one by its name (JPEG's and
// WebP's quality), each with its own range; a front end has one option of that name, so they
// share its default.
struct NumberOption {
    const char* name;
    int low, high, byDefault;
};
// An option that takes one of a few words: --subsampling, --compression (any case).
struct WordOption {
    const char* name;
    const char* const* words;
    std::size_t count;
    const char* byDefault;
};
// An option that is off unless given: --lossless.
struct FlagOption {
    const char* name;
};
// An option that names a file: --icc.
struct FileOption {
    const char* name;
};

// Level 0 is stored; 1 (ISA-L's fastest) is the default, for speed.
inline constexpr NumberOption kPngLevel{"level", 0, 9, 1};
// libjpeg's scale; 90 as cjpeg's and vips' users expect of a photograph.
inline constexpr NumberOption kJpegQuality{"quality", 1, 100, 90};
inline constexpr const char* kSubsamplingWords[] = {"420", "422", "444"};
inline constexpr WordOption kJpegSubsampling{"subsampling", kSubsamplingWords, 3, "420"};
inline constexpr const char* kCompressionWords[] = {"deflate", "lzw", "none"};
inline constexpr WordOption kTiffCompression{"compression", kCompressionWords, 3, "deflate"};
// libwebp's scale, as cwebp's -q and vips' Q. 90, not their 75: --quality is one option for
// JPEG and WebP, so it has one default, and a scan is kept near its detail, not sized for a page.
// With the flag, libwebp takes the number for its effort (larger: smaller and slower), as cwebp.
inline constexpr NumberOption kWebpQuality{"quality", 0, 100, 90};
static_assert(kWebpQuality.byDefault == kJpegQuality.byDefault, "one --quality, one default");
inline constexpr FlagOption kWebpLossless{"lossless"};
// An ICC profile embedded as it is (layouts/IccProfile.h): the formats with a place for one.
inline constexpr FileOption kIccProfile{"icc"};

struct OutputFormatInfo {
    ImageFormat format;
    const char* name;            // as messages name it: "JPEG"
    const char* extensions[2];   // the first is the one written ("jpg"); the second, when not null, is taken too
    bool streams;                // written front to back, so it can go to a pipe (a TIFF's start points at its end)
    const NumberOption* number;  // its whole-number option, or null
    const WordOption* word;      // its word option, or null
    const FlagOption* flag;      // its flag option, or null
    const FileOption* file;      // its file option, or null
};

inline constexpr OutputFormatInfo kOutputFormats[] = {
    {ImageFormat::png, "PNG", {"png", nullptr}, true, &kPngLevel, nullptr, nullptr, &kIccProfile},
    // BMP's and netpbm's headers have no place for a profile (a BMP's V5 header's is not read widely).
    {ImageFormat::bmp, "BMP", {"bmp", nullptr}, true, nullptr, nullptr, nullptr, nullptr},
    {ImageFormat::ppm, "PPM", {"ppm", nullptr}, true, nullptr, nullptr, nullptr, nullptr},
    {ImageFormat::jpeg, "JPEG", {"jpg", "jpeg"}, true, &kJpegQuality, &kJpegSubsampling, nullptr, &kIccProfile},
    {ImageFormat::tiff, "TIFF", {"tif", "tiff"}, false, nullptr, &kTiffCompression, nullptr, &kIccProfile},
    // libwebp hands the file over front to back, its sizes known before it writes.
    {ImageFormat::webp, "WebP", {"webp", nullptr}, true, &kWebpQuality, nullptr, &kWebpLossless, &kIccProfile},
};

constexpr const OutputFormatInfo& outputFormatInfo(ImageFormat format) {
    for (const OutputFormatInfo& info : kOutputFormats)
        if (info.format == format) return info;
    return kOutputFormats[0];
}

}  // namespace layouts

#include "ImageWriters.h"

#include "FormatWriters.h"
#include "PngEncoder.h"
#if LRGB_HAVE_JPEG
#include "JpegWriter.h"
#endif
#include "platform/Platform.h"
#if LRGB_HAVE_TIFF
#include "TiffWriter.h"
#endif

#include <algorithm>
#include <cctype>

namespace lrgb {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<ImageFormat> formatNamed(const std::string& name) {
    const std::string n = lower(name);
    if (n == "png") return ImageFormat::png;
    if (n == "bmp") return ImageFormat::bmp;
    if (n == "ppm") return ImageFormat::ppm;
    // Only where the build has a writer for them.
#if defined(_WIN32) || LRGB_HAVE_JPEG
    if (n == "jpg" || n == "jpeg") return ImageFormat::jpeg;
#endif
#if defined(_WIN32) || LRGB_HAVE_TIFF
    if (n == "tif" || n == "tiff") return ImageFormat::tiff;
#endif
    return std::nullopt;
}

std::optional<ChromaSubsampling> subsamplingNamed(const std::string& name) {
    if (name == "420") return ChromaSubsampling::s420;
    if (name == "422") return ChromaSubsampling::s422;
    if (name == "444") return ChromaSubsampling::s444;
    return std::nullopt;
}

std::optional<TiffCompression> compressionNamed(const std::string& name) {
    const std::string n = lower(name);
    if (n == "deflate") return TiffCompression::deflate;
    if (n == "lzw") return TiffCompression::lzw;
    if (n == "none") return TiffCompression::none;
    return std::nullopt;
}

std::optional<ImageFormat> formatOfPath(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < platform::fileNameStart(path)) return std::nullopt;
    return formatNamed(path.substr(dot + 1));
}

const char* extensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::ppm: return "ppm";
    case ImageFormat::jpeg: return "jpg";
    case ImageFormat::tiff: return "tif";
    }
    return "";
}

const char* displayNameOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "PNG";
    case ImageFormat::bmp: return "BMP";
    case ImageFormat::ppm: return "PPM";
    case ImageFormat::jpeg: return "JPEG";
    case ImageFormat::tiff: return "TIFF";
    }
    return "";
}

// TIFF's first directory is pointed at from its start once the strips are in; the others are
// written front to back.
bool streams(ImageFormat format) { return format != ImageFormat::tiff; }

bool writeImage(ImageFormat format, const SourceImage& image, const WriterOptions& options, files::OutputFile& out,
                Workers& workers, const std::atomic<bool>& cancelled, std::atomic<std::uint64_t>& bytesDone,
                std::string& why) {
    if (image.width <= 0 || image.height <= 0) {
        why = "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " cannot be written";
        return false;
    }
    bool written = false;
    switch (format) {
    case ImageFormat::ppm: written = writePpm(image, options, out, workers, cancelled, bytesDone, why); break;
    case ImageFormat::bmp: written = writeBmp(image, options, out, workers, cancelled, bytesDone, why); break;
    case ImageFormat::png:
        written = writePng({image.pixelPath, image.width, image.height}, planForLevel(options.pngLevel), out, workers,
                           cancelled, bytesDone, why);
        break;
    case ImageFormat::jpeg:
#if LRGB_HAVE_JPEG || defined(_WIN32)
        written = writeJpeg(image, options, out, workers, cancelled, bytesDone, why);
        break;
#else
        why = "this build does not write JPEG";
        return false;
#endif
    case ImageFormat::tiff:
#if defined(_WIN32) || LRGB_HAVE_TIFF
        written = writeTiff(image, options, out, workers, cancelled, bytesDone, why);
        break;
#else
        why = "this build does not write TIFF";
        return false;
#endif
    }
    if (!written && why.empty()) why = cancelled.load() ? "interrupted" : out.ok() ? "cannot read " + image.pixelPath : out.error();
    if (!out.ok()) why = out.error();
    return written;
}

}  // namespace lrgb

// The output formats: PNG through the parallel encoder; BMP and PPM in large blocks, the
// pixel file's bytes going straight into the output's buffer (or, for PPM, copied by the kernel).
// On Linux JPEG through libjpeg-turbo in bands (JpegWriter.h) and TIFF through libtiff in strips
// (TiffWriter.h), on every core; lrgb.exe writes both through WIC (WicWriter.cpp).
#pragma once

#include "runtime/Workers.h"
#include "writer/OutputFile.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace lrgb {

enum class ImageFormat { png, bmp, ppm, jpeg, tiff };

// "png", "bmp", "ppm", and where the build writes them "jpg"/"jpeg", "tif"/"tiff"; any case.
std::optional<ImageFormat> formatNamed(const std::string& name);
std::optional<ImageFormat> formatOfPath(const std::string& path);  // by extension, any case
const char* extensionOf(ImageFormat format);                       // without the dot: "jpg", "tif" for those
const char* displayNameOf(ImageFormat format);                     // "PNG", "JPEG", ...
// Whether the format is written front to back, so that it can go to a pipe.
bool streams(ImageFormat format);

enum class ChromaSubsampling { s420, s422, s444 };  // --subsampling 420|422|444
enum class TiffCompression { deflate, lzw, none };  // deflate and LZW with the horizontal predictor

constexpr int kMinJpegQuality = 1, kMaxJpegQuality = 100;
constexpr const char* kSubsamplingNames[] = {"420", "422", "444"};
constexpr const char* kCompressionNames[] = {"deflate", "lzw", "none"};  // any case
std::optional<ChromaSubsampling> subsamplingNamed(const std::string& name);
std::optional<TiffCompression> compressionNamed(const std::string& name);

struct WriterOptions {
    int pngLevel = 1;
    int jpegQuality = 90;
    ChromaSubsampling jpegSubsampling = ChromaSubsampling::s420;
    TiffCompression tiffCompression = TiffCompression::deflate;
};

struct SourceImage {
    std::string pixelPath;
    std::int32_t width = 0, height = 0;
    std::uint64_t bytesInFile = 0;  // of the image's bytes; the rest read as zeros
};

// Writes the whole image to `out` (not committed). False, with the reason in `why`, when the
// format cannot hold the image, on a failed read or write, or when `cancelled` is seen.
bool writeImage(ImageFormat format, const SourceImage& image, const WriterOptions& options, files::OutputFile& out,
                Workers& workers, const std::atomic<bool>& cancelled, std::atomic<std::uint64_t>& bytesDone,
                std::string& why);

}  // namespace lrgb

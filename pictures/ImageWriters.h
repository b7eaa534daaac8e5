// The output formats: PNG through the parallel encoder; BMP and PPM in large blocks, the
// pixel file's bytes going straight into the output's buffer (or, for PPM, copied by the kernel).
// On Linux JPEG through libjpeg-turbo in bands (JpegWriter.h) and TIFF through libtiff in strips
// (TiffWriter.h), on every core; lrgb.exe writes both through WIC (WicWriter.cpp).
#pragma once

#include "layouts/OutputFormats.h"
#include "runtime/Failure.h"
#include "runtime/Workers.h"
#include "writer/OutputFile.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

// Whether this build writes the format (JPEG and TIFF need their libraries on Linux).
bool builds(layouts::ImageFormat format);
// The formats this build writes, in the table's order.
std::vector<const layouts::OutputFormatInfo*> formatsBuilt();
// Every name --to takes in this build: each format's extensions ("jpg", "jpeg", ...).
std::vector<std::string> outputFormatNames();
// "a, b or c".
std::string listed(const std::vector<std::string>& words);
// The words a word option takes, in the table's order.
std::vector<std::string> wordsOf(const layouts::WordOption& option);

// A format this build writes by one of its extensions, any case.
std::optional<layouts::ImageFormat> formatNamed(const std::string& name);
std::optional<layouts::ImageFormat> formatOfPath(const std::string& path);  // by extension, any case
const char* extensionOf(layouts::ImageFormat format);                       // without the dot: "jpg", "tif" for those
const char* displayNameOf(layouts::ImageFormat format);                     // "PNG", "JPEG", ...
// Whether the format is written front to back, so that it can go to a pipe.
bool streams(layouts::ImageFormat format);

enum class ChromaSubsampling { s420, s422, s444 };  // layouts::kJpegSubsampling's words, in order
enum class TiffCompression {
    deflate,
    lzw,
    none
};  // layouts::kTiffCompression's; deflate and LZW with the horizontal predictor
std::optional<ChromaSubsampling> subsamplingNamed(const std::string& name);
std::optional<TiffCompression> compressionNamed(const std::string& name);  // any case
// Whether the option's value is in its range.
constexpr bool inRange(const layouts::NumberOption& option, int value) {
    return value >= option.low && value <= option.high;
}

struct WriterOptions {
    int pngLevel = layouts::kPngLevel.byDefault;
    int jpegQuality = layouts::kJpegQuality.byDefault;
    ChromaSubsampling jpegSubsampling = ChromaSubsampling::s420;
    TiffCompression tiffCompression = TiffCompression::deflate;
};

struct SourceImage {
    std::string pixelPath;
    std::int32_t width = 0, height = 0;
    std::uint64_t bytesInFile = 0;  // of the image's bytes; the rest read as zeros
};

// What every writer is handed: the pair's pixels and the options, the output (not committed), the
// run's workers and cancellation, and the input bytes done so far for a progress display.
struct WriteJob {
    const SourceImage& image;
    const WriterOptions& options;
    writer::OutputFile& out;
    runtime::Workers& workers;
    const std::atomic<bool>& cancelled;
    std::atomic<std::uint64_t>& bytesDone;
};

// Writes the whole image to `job.out`. False, with the reason in `why`, when the format cannot
// hold the image, on a failed read or write, or when `cancelled` is seen.
bool writeImage(layouts::ImageFormat format, const WriteJob& job, runtime::Failure& why);

// The output's failure: a file that appeared at its name is a refusal, anything else I/O.
runtime::Failure outputFailure(const writer::OutputFile& out);

}  // namespace pictures

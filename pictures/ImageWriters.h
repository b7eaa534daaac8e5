// The output formats: PNG through the parallel encoder; BMP and PPM in large blocks, the
// pixel file's bytes going straight into the output's buffer (or, for PPM, copied by the kernel).
// On Linux JPEG through libjpeg-turbo in bands (JpegWriter.h) and TIFF through libtiff in strips
// (TiffWriter.h), on every core; lrgb.exe writes both through WIC (WicWriter.cpp). WebP on
// Linux through libwebp, the picture held whole (WebpWriter.cpp); lrgb.exe has none.
#pragma once

#include "layouts/OutputFormats.h"
#include "runtime/Failure.h"
#include "runtime/MemoryBudget.h"
#include "runtime/Workers.h"
#include "writer/OutputFile.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pictures {

// Whether this build writes the format (JPEG, TIFF and WebP need their libraries on Linux).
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
// Why this build cannot embed an ICC profile in `format` (the table gives it no --icc, or
// lrgb.exe's encoder for it takes none), or empty when it can.
std::string profileRefusal(layouts::ImageFormat format);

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
// The range a value of the number option `name` must be in for `format`: the format's own
// option of that name, or where it has none (or the format is not known yet) the widest the
// formats built give it, so that a value no format takes is still refused. Null when no format
// built has an option of that name.
std::optional<layouts::NumberOption> numberOptionFor(std::optional<layouts::ImageFormat> format,
                                                     const std::string& name);

struct WriterOptions {
    int pngLevel = layouts::kPngLevel.byDefault;
    int jpegQuality = layouts::kJpegQuality.byDefault;
    ChromaSubsampling jpegSubsampling = ChromaSubsampling::s420;
    TiffCompression tiffCompression = TiffCompression::deflate;
    int webpQuality = layouts::kWebpQuality.byDefault;
    bool webpLossless = false;
    // An ICC profile (checked by layouts::icc::refusal) that the pair's values are in, embedded as
    // it is by the formats the table gives --icc. Empty: untagged, sRGB by the pairs' convention,
    // which a PNG says in its sRGB chunk.
    std::vector<std::uint8_t> iccProfile;
};

class RowMaker;  // SourceRows.h

// The rows a writer takes (through SourceRows): the pixel file's, or when `made` is set, those it
// makes from the pixel file (a resize); width and height are those of the rows taken.
struct SourceImage {
    std::string pixelPath;
    std::int32_t width = 0, height = 0;
    std::uint64_t bytesInFile = 0;  // of the pixel file's image bytes; the rest read as zeros
    const RowMaker* made = nullptr;
};

// What every writer is handed: the pair's pixels and the options, the output (not committed), the
// run's workers and cancellation, the input bytes done so far for a progress display, and the
// run's memory budget for what grows with the image (WebP's picture, held whole).
struct WriteJob {
    const SourceImage& image;
    const WriterOptions& options;
    writer::OutputFile& out;
    runtime::Workers& workers;
    const std::atomic<bool>& cancelled;
    std::atomic<std::uint64_t>& bytesDone;
    // Shared by the run's jobs; null: each writer keeps within MemoryBudget::defaultBytes() alone.
    runtime::MemoryBudget* memory = nullptr;
};

// Writes the whole image to `job.out`. False, with the reason in `why`, when the format cannot
// hold the image, on a failed read or write, or when `cancelled` is seen.
bool writeImage(layouts::ImageFormat format, const WriteJob& job, runtime::Failure& why);

// The output's failure: a file that appeared at its name is a refusal, anything else I/O.
runtime::Failure outputFailure(const writer::OutputFile& out);

}  // namespace pictures

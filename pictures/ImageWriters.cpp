/*
 * Turns format names, file extensions and option words into the values a write job uses, and sends
 * the job to its format's writer. Lookups by name and the lists of names go through formatsBuilt,
 * which filters the table of output formats by builds, so a format this build cannot write is not
 * offered or recognised. writeImage refuses impossible jobs first, runs one writer, then settles
 * which reason for a failure the caller sees.
 */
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

namespace pictures {

namespace {

std::string lower(std::string s) {
    // Taken as unsigned char because std::tolower is undefined for negative values, which a plain
    // char can hold for bytes over 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// The conditions here must match those in writeImage's switch. If they drift apart, a format is
// offered that writeImage refuses, or one it could write is hidden.
bool builds(layouts::ImageFormat format) {
    switch (format) {
    case layouts::ImageFormat::png:
    case layouts::ImageFormat::bmp:
    case layouts::ImageFormat::ppm: return true;
#if defined(_WIN32) || LRGB_HAVE_JPEG
    case layouts::ImageFormat::jpeg: return true;
#endif
#if defined(_WIN32) || LRGB_HAVE_TIFF
    case layouts::ImageFormat::tiff: return true;
#endif
#if LRGB_HAVE_WEBP
    case layouts::ImageFormat::webp: return true;
#endif
    default: return false;
    }
}

std::vector<const layouts::OutputFormatInfo*> formatsBuilt() {
    std::vector<const layouts::OutputFormatInfo*> built;
    // By reference, so that the pointers kept are to the table's own entries and not to a loop
    // copy.
    for (const layouts::OutputFormatInfo& info : layouts::kOutputFormats)
        if (builds(info.format)) built.push_back(&info);
    return built;
}

std::vector<std::string> outputFormatNames() {
    std::vector<std::string> names;
    for (const layouts::OutputFormatInfo* info : formatsBuilt())
        for (const char* extension : info->extensions)
            if (extension) names.push_back(extension);
    return names;
}

std::string listed(const std::vector<std::string>& words) {
    std::string text;
    // Three words give "PNG, JPEG or BMP", two give "PNG or BMP". The first position is tested
    // before the last, so a single word stands alone without " or ".
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

std::vector<std::string> wordsOf(const layouts::WordOption& option) {
    return std::vector<std::string>(option.words, option.words + option.count);
}

// The option called `name` as `format` has it, else a range wide enough for every built format
// that has an option of that name. Ranges of 0 to 9 and 1 to 100 merge into 0 to 100. Empty when
// no built format has it.
std::optional<layouts::NumberOption> numberOptionFor(std::optional<layouts::ImageFormat> format,
                                                     const std::string& name) {
    std::optional<layouts::NumberOption> widest;
    for (const layouts::OutputFormatInfo* info : formatsBuilt()) {
        const layouts::NumberOption* option = info->number;
        if (!option || name != option->name) continue;
        // An empty `format` equals none of them, so without a format the loop runs through to the
        // merged range.
        if (format == info->format) return *option;
        // The first match supplies everything but the bounds, which later matches can only widen.
        if (!widest) widest = *option;
        widest->low = std::min(widest->low, option->low);
        widest->high = std::max(widest->high, option->high);
    }
    return widest;
}

std::optional<layouts::ImageFormat> formatNamed(const std::string& name) {
    // Only the name given is lowered, so the table's extensions must be in lower case to be found.
    // They are compared without a dot, which formatOfPath cuts off.
    const std::string n = lower(name);
    for (const layouts::OutputFormatInfo* info : formatsBuilt())
        for (const char* extension : info->extensions)
            if (extension && n == extension) return info->format;
    return std::nullopt;
}

namespace {

// The position of `name` among the option's words, any case.
std::optional<std::size_t> wordIndex(const layouts::WordOption& option, const std::string& name) {
    const std::string n = lower(name);
    for (std::size_t i = 0; i < option.count; ++i)
        if (n == option.words[i]) return i;
    return std::nullopt;
}

}  // namespace

// The word's position becomes the enum's value, so ChromaSubsampling's enumerators must stay in
// the order of kJpegSubsampling's words. Reordering one alone would quietly choose another
// subsampling.
std::optional<ChromaSubsampling> subsamplingNamed(const std::string& name) {
    const auto i = wordIndex(layouts::kJpegSubsampling, name);
    // Tests whether a position was found, not its value: the first word, at position 0, is a match
    // too.
    return i ? std::optional<ChromaSubsampling>(static_cast<ChromaSubsampling>(*i)) : std::nullopt;
}

// Tied by position in the same way: TiffCompression must follow the order of kTiffCompression's
// words.
std::optional<TiffCompression> compressionNamed(const std::string& name) {
    const auto i = wordIndex(layouts::kTiffCompression, name);
    return i ? std::optional<TiffCompression>(static_cast<TiffCompression>(*i)) : std::nullopt;
}

std::optional<layouts::ImageFormat> formatOfPath(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    // A dot before the file name belongs to a folder: "out.d/picture" has no extension, while
    // "out.d/picture.v2.png" is judged by "png" alone.
    if (dot == std::string::npos || dot < platform::fileNameStart(path)) return std::nullopt;
    return formatNamed(path.substr(dot + 1));
}

// The first extension listed is the one given out; the others are only recognised. These three
// lookups do not ask builds, so they also answer for a format that cannot be written here.
const char* extensionOf(layouts::ImageFormat format) { return layouts::outputFormatInfo(format).extensions[0]; }
const char* displayNameOf(layouts::ImageFormat format) { return layouts::outputFormatInfo(format).name; }
bool streams(layouts::ImageFormat format) { return layouts::outputFormatInfo(format).streams; }

// An empty string means the format can take a profile. writeImage asks before it calls a writer,
// so a profile is refused with a reason and not silently left out of the picture.
std::string profileRefusal(layouts::ImageFormat format) {
    const layouts::OutputFormatInfo& info = layouts::outputFormatInfo(format);
    if (info.file == nullptr) return std::string("a ") + info.name + " has no place for an ICC profile";
#if defined(_WIN32)
    // WIC's encoders take a profile through IWICBitmapFrameEncode::SetColorContexts, which Wine,
    // where lrgb.exe is tested, leaves unimplemented (E_NOTIMPL); PNG is lrgb's own encoder.
    if (format == layouts::ImageFormat::jpeg || format == layouts::ImageFormat::tiff)
        return std::string("lrgb.exe writes ") + info.name +
               " through Windows' encoders, which it gives no ICC profile (PNG takes one)";
#endif
    return {};
}

bool writeImage(layouts::ImageFormat format, const WriteJob& job, runtime::Failure& why) {
    if (job.image.width <= 0 || job.image.height <= 0) {
        why = {runtime::Fault::unsupported, "an image of " + std::to_string(job.image.width) + " x " +
                                                std::to_string(job.image.height) + " cannot be written"};
        return false;
    }
    if (!job.options.iccProfile.empty()) {
        const std::string refusal = profileRefusal(format);
        if (!refusal.empty()) {
            why = {runtime::Fault::unsupported, refusal};
            return false;
        }
    }
    bool written = false;
    // There is no default case: a format left out of the build has its own branch, which gives the
    // reason and returns before the checks below.
    switch (format) {
    case layouts::ImageFormat::ppm: written = writePpm(job, why); break;
    case layouts::ImageFormat::bmp: written = writeBmp(job, why); break;
    case layouts::ImageFormat::png: written = writePng(job, planForLevel(job.options.pngLevel), why); break;
    case layouts::ImageFormat::jpeg:
#if LRGB_HAVE_JPEG || defined(_WIN32)
        written = writeJpeg(job, why);
        break;
#else
        why = {runtime::Fault::unsupported, "this build does not write JPEG"};
        return false;
#endif
    case layouts::ImageFormat::tiff:
#if defined(_WIN32) || LRGB_HAVE_TIFF
        written = writeTiff(job, why);
        break;
#else
        why = {runtime::Fault::unsupported, "this build does not write TIFF"};
        return false;
#endif
    case layouts::ImageFormat::webp:
#if LRGB_HAVE_WEBP
        written = writeWebp(job, why);
        break;
#else
        why = {runtime::Fault::unsupported, "this build does not write WebP"};
        return false;
#endif
    }
    // For a writer that returned false without a reason. Cancellation is asked first, since it too
    // can stop a writer early; otherwise the pixel file is taken to be what failed.
    if (!written && !why)
        why = job.cancelled.load() ? runtime::Failure::interrupted()
                                   : runtime::Failure{runtime::Fault::io, "cannot read " + job.image.pixelPath};
    // Comes last so that the output file's own error replaces a reason set above, such as the
    // assumed read failure.
    if (!job.out.ok()) why = outputFailure(job.out);
    return written;
}

// A collision is reported as a refusal and other output errors as I/O faults, so callers can tell
// them apart by code; the text is the output file's own in both cases.
runtime::Failure outputFailure(const writer::OutputFile& out) {
    return {out.collided() ? runtime::Fault::refused : runtime::Fault::io, out.error()};
}

}  // namespace pictures

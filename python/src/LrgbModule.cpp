// The native half of the lrgb package: the reader's pair inspection, its RGB rows straight into
// NumPy memory, and the pair writer. Paths arrive as bytes (the Python side encodes them with
// the file system's encoding), so every name the reader can open gets here unchanged; they go
// back as bytes, and messages, which may hold a path, as text with any byte that is not UTF-8
// escaped ("caf\xe9.ipr").
#include "pictures/ImageReader.h"
#include "layouts/Background.h"
#include "layouts/SampleRules.h"
#include "platform/Platform.h"
#include "reader/HeaderName.h"
#include "reader/PairInspection.h"
#include "reader/PixelRows.h"
#include "engine/Batch.h"
#include "engine/Conversion.h"
#include "engine/Packing.h"
#include "cli/FrontEnd.h"
#include "writer/OutputFile.h"
#include "writer/PairWriter.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Reads and writes go in pieces of about this size, so Ctrl-C is seen within a fraction of a
// second while each piece is still large enough to cost nothing beside one whole read.
constexpr std::size_t kPieceBytes = 64u << 20;
// Strided arrays are gathered into a buffer of this size before each write.
constexpr std::size_t kGatherBytes = 1u << 20;

template <typename T>
py::object orNone(const std::optional<T>& value) {
    return value ? py::cast(*value) : py::none();
}

py::str messageText(const std::string& message) {
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<py::ssize_t>(message.size()), "backslashreplace");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

py::dict inspectionDict(const reader::PairInspection& pair) {
    py::dict d;
    d["path"] = py::bytes(pair.path);
    d["header"] = pair.header ? py::object(py::bytes(*pair.header)) : py::none();
    d["width"] = orNone(pair.width);
    d["height"] = orNone(pair.height);
    d["expected_bytes"] = orNone(pair.expectedBytes);
    d["actual_bytes"] = orNone(pair.actualBytes);
    d["status"] = reader::statusName(pair.status);
    d["message"] = messageText(pair.message);
    return d;
}

// True when Python has a pending signal (Ctrl-C) that the caller must raise.
bool interrupted() {
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetObject(type, messageText(message).ptr());
    throw py::error_already_set();
}

// Python's own way on from a picture named as a pair.
constexpr const char* kPackHint = "lrgb.pack makes a pair from a picture";

reader::PairInspection inspected(const std::string& path) {
    reader::PairInspection pair = reader::inspectPair(path);
    pair.offerPacking(kPackHint);
    return pair;
}

// The lrgb package's exception class for each failure code (defined in its __init__.py).
const char* faultClass(runtime::Fault code) {
    switch (code) {
    case runtime::Fault::interrupted: return "Interrupted";
    case runtime::Fault::noMemory: return "NoMemory";
    case runtime::Fault::damaged: return "Damaged";
    case runtime::Fault::cutShort: return "CutShort";
    case runtime::Fault::unsupported: return "Unsupported";
    case runtime::Fault::tooLarge: return "TooLarge";
    case runtime::Fault::io: return "IOFailure";
    case runtime::Fault::refused: return "Refused";
    case runtime::Fault::none: break;
    }
    return "Error";
}

// The failure as the exception of its code, its text after `subject`.
[[noreturn]] void raiseFailure(const std::string& subject, const runtime::Failure& failure) {
    const py::object type = py::module_::import("lrgb").attr(faultClass(failure.code));
    raise(type.ptr(), subject + ": " + failure.detail);
}

py::dict inspectPath(const std::string& path) { return inspectionDict(inspected(path)); }

// (inspection, pixels): pixels is None when the pair cannot be read at all. `path` names either
// file of the pair; the pixels come from the pixel file the inspection found.
py::tuple readPair(const std::string& given) {
    const reader::PairInspection pair = inspected(given);
    const std::string& path = pair.path;
    py::dict info = inspectionDict(pair);
    if (!pair.decodable()) return py::make_tuple(info, py::none());

    const std::int32_t width = *pair.width, height = *pair.height;
    const std::uint64_t total = *pair.expectedBytes;
    if (total > static_cast<std::uint64_t>(std::numeric_limits<py::ssize_t>::max()))
        raise(PyExc_MemoryError, path + ": an image of " + std::to_string(total) + " bytes does not fit in memory");
    const std::vector<py::ssize_t> shape{height, width, 3};
    const bool isShort = pair.status == reader::PairStatus::shortFile;
    // A short file's missing rows stay as the allocator's untouched zero pages, so a header
    // that promises far more than the file holds costs no memory until those rows are used.
    py::array_t<std::uint8_t> pixels = isShort ? py::array_t<std::uint8_t>(py::module_::import("numpy").attr("zeros")(
                                                     py::make_tuple(height, width, 3), "uint8"))
                                               : py::array_t<std::uint8_t>(shape);
    std::uint8_t* into = pixels.mutable_data();

    reader::RgbRowReader rows(path.c_str(), width, height);
    // Only when the file went away since it was inspected.
    if (!rows) raise(PyExc_OSError, path + ": cannot open the pixel file");
    const std::uint64_t rowBytes = rows.rowBytes();
    // 64-bit counts: the last piece may end past the largest row number.
    const std::int64_t rowsPresent =
        isShort ? static_cast<std::int64_t>((*pair.actualBytes + rowBytes - 1) / rowBytes) : height;
    const std::int64_t rowsPerPiece = static_cast<std::int64_t>(std::max<std::uint64_t>(1, kPieceBytes / rowBytes));
    bool stopped = false;
    {
        py::gil_scoped_release unlocked;
        for (std::int64_t first = 0; first < rowsPresent && !stopped; first += rowsPerPiece) {
            const std::int64_t count = std::min(rowsPerPiece, rowsPresent - first);
            rows.readRows(static_cast<std::int32_t>(first), static_cast<std::int32_t>(count),
                          into + rowBytes * static_cast<std::uint64_t>(first));
            stopped = interrupted();
        }
    }
    if (stopped) throw py::error_already_set();
    return py::make_tuple(info, pixels);
}

// A background as pack --background spells it, by the readers' parser; ValueError otherwise.
layouts::Background backgroundOf(const std::string& text) {
    const std::optional<layouts::Background> background = layouts::parseBackground(text);
    if (!background) raise(PyExc_ValueError, layouts::backgroundRefusal(text));
    return *background;
}

// One row of an array with any strides into RGB bytes. Rows have one channel (gray), three
// (RGB) or four (RGB and alpha, laid over the background as lrgb pack lays them).
void gatherRow(const std::uint8_t* row, py::ssize_t width, py::ssize_t pixelStride, py::ssize_t channelStride,
               py::ssize_t channels, const layouts::Background& background, std::uint8_t* out) {
    for (py::ssize_t x = 0; x < width; ++x, row += pixelStride, out += 3) {
        if (channels == 1) {
            out[0] = out[1] = out[2] = row[0];
        } else if (channels == 3) {
            out[0] = row[0];
            out[1] = row[channelStride];
            out[2] = row[2 * channelStride];
        } else {
            const std::uint8_t alpha = row[3 * channelStride];
            for (int c = 0; c < 3; ++c) out[c] = layouts::over(row[c * channelStride], alpha, background[c]);
        }
    }
}

void writePair(const std::string& path, const py::array& array, const std::string& backgroundText) {
    const layouts::Background background = backgroundOf(backgroundText);
    if (array.dtype().kind() != 'u' || array.itemsize() != 1) throw py::type_error("expected a uint8 array");
    const bool gray = array.ndim() == 2;
    const py::ssize_t channels = gray ? 1 : array.ndim() == 3 ? array.shape(2) : 0;
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error("expected shape (height, width, 3), (height, width, 4) or (height, width)");
    const py::ssize_t height = array.shape(0), width = array.shape(1);
    constexpr py::ssize_t kMaxSide = std::numeric_limits<std::int32_t>::max();
    if (height > kMaxSide || width > kMaxSide)
        throw py::value_error("expected at most " + std::to_string(kMaxSide) + " rows and columns");

    // A file named outright, as numpy.save names it: replaced.
    writer::PairWriter writer(path, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height),
                              writer::Existing::replace);
    if (writer.refused()) raise(PyExc_ValueError, path + ": " + writer.error());
    if (!writer.ok()) raise(PyExc_OSError, path + ": " + writer.error());
    // Every byte is already in memory: the whole pixel file can be set aside.
    writer.reserve(std::uint64_t{static_cast<std::uint64_t>(width)} * 3 * static_cast<std::uint64_t>(height));

    const auto* base = static_cast<const std::uint8_t*>(array.data());
    const py::ssize_t rowStride = array.strides(0), pixelStride = array.strides(1);
    const py::ssize_t channelStride = gray ? 0 : array.strides(2);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const bool contiguous = channels == 3 && channelStride == 1 && pixelStride == 3;
    bool stopped = false, written = true;
    {
        py::gil_scoped_release unlocked;
        if (contiguous && rowStride == static_cast<py::ssize_t>(rowBytes)) {
            const std::size_t total = rowBytes * static_cast<std::size_t>(height);
            for (std::size_t done = 0; done < total && written && !stopped; done += kPieceBytes) {
                written = writer.write(base + done, std::min(kPieceBytes, total - done));
                stopped = interrupted();
            }
        } else {
            // Whole rows when they fit the buffer, else pieces of one row, in whole pixels.
            std::vector<std::uint8_t> buffer(std::max<std::size_t>(3, kGatherBytes - kGatherBytes % 3));
            const std::size_t pixelsPerPiece = buffer.size() / 3;
            std::size_t sinceCheck = 0;
            for (py::ssize_t y = 0; y < height && written && !stopped; ++y) {
                const std::uint8_t* row = base + y * rowStride;
                if (contiguous) {
                    written = writer.write(row, rowBytes);
                } else {
                    for (py::ssize_t x = 0; x < width && written; x += static_cast<py::ssize_t>(pixelsPerPiece)) {
                        const py::ssize_t n =
                            std::min<py::ssize_t>(static_cast<py::ssize_t>(pixelsPerPiece), width - x);
                        gatherRow(row + x * pixelStride, n, pixelStride, channelStride, channels, background,
                                  buffer.data());
                        written = writer.write(buffer.data(), static_cast<std::size_t>(n) * 3);
                    }
                }
                sinceCheck += rowBytes;
                if (sinceCheck >= kPieceBytes) {
                    sinceCheck = 0;
                    stopped = interrupted();
                }
            }
        }
        if (written && !stopped) written = writer.commit();
    }
    if (stopped) throw py::error_already_set();
    if (!written) raise(PyExc_OSError, path + ": " + writer.error());
}

// The command line's own batch drivers, run on a thread of their own while this one, with the
// GIL released, looks for Ctrl-C every tenth of a second and asks the batch to stop when it comes:
// the batch removes what it had begun, as lrgb does on SIGINT.
std::vector<engine::ConversionResult> runBatch(
    const std::function<std::vector<engine::ConversionResult>(const std::atomic<bool>&, engine::Progress&)>& batch) {
    std::atomic<bool> cancelled{false};
    engine::Progress progress;
    std::vector<engine::ConversionResult> results;
    bool stopped = false;
    {
        py::gil_scoped_release unlocked;
        auto running = std::async(std::launch::async, [&] { return batch(cancelled, progress); });
        while (running.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            if (!stopped && interrupted()) stopped = true, cancelled.store(true);
        results = running.get();
    }
    if (stopped) throw py::error_already_set();
    return results;
}

std::uint64_t sizeOf(const std::string& path) {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(platform::systemPath(path), missing);
    return missing ? 0 : size;
}

// The engine's plan for one input and its named output, by the rules of lrgb's batches: None
// when the output exists and is to be skipped; FileExistsError when it exists and is not to be
// replaced; ValueError when it would replace an input or cannot be made there. Makes the folder.
std::optional<engine::ConversionJob> planOne(const std::string& input, const std::string& output,
                                             layouts::ImageFormat format, engine::ExistingOutput existing,
                                             const engine::OutputsOf& outputsOf, const std::string& what) {
    const engine::BatchRequest request{{input}, output, "", existing};
    const engine::BatchPlan plan = engine::planBatch(request, {runtime::Failure{}}, "", format, outputsOf, what);
    switch (plan.fate[0]) {
    case engine::InputFate::job: break;
    case engine::InputFate::skipped: return std::nullopt;
    case engine::InputFate::failed: raiseFailure(output, plan.early[0].failure);
    case engine::InputFate::exists: {
        const std::string& found = plan.found[0][0];
        const char* what = existing == engine::ExistingOutput::skip
                               ? "exists, but not the rest of its pair (overwrite=True replaces it)"
                               : "exists (overwrite=True replaces it, skip_existing=True leaves it)";
        PyErr_SetObject(PyExc_FileExistsError, py::make_tuple(EEXIST, what, messageText(found)).ptr());
        throw py::error_already_set();
    }
    }
    const std::string failure = engine::makeFolder(engine::outputFolder(request));
    if (!failure.empty()) raise(PyExc_OSError, output + ": " + failure);
    return plan.jobs[0];
}

engine::ExistingOutput existingOf(bool overwrite, bool skipExisting) {
    if (overwrite && skipExisting) raise(PyExc_ValueError, "overwrite and skip_existing cannot both be true");
    return overwrite      ? engine::ExistingOutput::overwrite
           : skipExisting ? engine::ExistingOutput::skip
                          : engine::ExistingOutput::refuse;
}

unsigned threadsOr(unsigned threads) {
    return threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

// One pair to one picture through lrgb convert's driver. A dict: the inspection's fields, and
// either "refusal" (the pair is not converted: the caller raises PairError) or the output's
// "output", "bytes_written" and "warning".
// A number option by its name, in the range `format` gives it (the widest of the formats' when
// it has no such option or is not known).
void checkRange(std::optional<layouts::ImageFormat> format, const char* name, int value) {
    const std::optional<layouts::NumberOption> option = pictures::numberOptionFor(format, name);
    if (option && !pictures::inRange(*option, value))
        raise(PyExc_ValueError, std::string(name) + " must be " + std::to_string(option->low) + " to " +
                                    std::to_string(option->high) + ", got " + std::to_string(value));
}

// The formats this build writes, from the writers' table: a list of dicts with "name",
// "extensions", "streams" and "options", each option a dict of its "name" and either "low",
// "high" and "default", or "words" and "default", or "flag" (True) and "default" (False).
py::list formatsTable() {
    py::list formats;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt()) {
        py::list extensions, options;
        for (const char* extension : info->extensions)
            if (extension) extensions.append(extension);
        if (const layouts::NumberOption* n = info->number)
            options.append(py::dict(py::arg("name") = n->name, py::arg("low") = n->low, py::arg("high") = n->high,
                                    py::arg("default") = n->byDefault));
        if (const layouts::WordOption* w = info->word)
            options.append(py::dict(py::arg("name") = w->name, py::arg("words") = pictures::wordsOf(*w),
                                    py::arg("default") = w->byDefault));
        if (const layouts::FlagOption* f = info->flag)
            options.append(py::dict(py::arg("name") = f->name, py::arg("flag") = true, py::arg("default") = false));
        formats.append(py::dict(py::arg("name") = info->name, py::arg("extensions") = extensions,
                                py::arg("streams") = info->streams, py::arg("options") = options));
    }
    return formats;
}

// lrgb convert's writer options for `format`, refused as its --level, --quality, --subsampling
// and --compression refuse them; what is not given keeps lrgb convert's default.
pictures::WriterOptions writerOptions(std::optional<layouts::ImageFormat> format, int level, std::optional<int> quality,
                                      const std::optional<std::string>& subsampling,
                                      const std::optional<std::string>& compression, bool lossless) {
    pictures::WriterOptions options;
    checkRange(format, layouts::kPngLevel.name, level);
    options.pngLevel = level;
    if (quality) {
        checkRange(format, layouts::kJpegQuality.name, *quality);
        options.jpegQuality = options.webpQuality = *quality;
    }
    options.webpLossless = lossless;
    if (subsampling) {
        const auto named = pictures::subsamplingNamed(*subsampling);
        if (!named)
            raise(PyExc_ValueError, "subsampling must be " +
                                        pictures::listed(pictures::wordsOf(layouts::kJpegSubsampling)) + ", got '" +
                                        *subsampling + "'");
        options.jpegSubsampling = *named;
    }
    if (compression) {
        const auto named = pictures::compressionNamed(*compression);
        if (!named)
            raise(PyExc_ValueError, "compression must be " +
                                        pictures::listed(pictures::wordsOf(layouts::kTiffCompression)) + ", got '" +
                                        *compression + "'");
        options.tiffCompression = *named;
    }
    return options;
}

using SizeArgument = std::optional<std::pair<py::int_, py::int_>>;

// A Python int as a side; one beyond 64 bits is as far out of range as the largest.
long long sideOf(const py::int_& side) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(side.ptr(), &overflow);
    return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : value;
}

// resize= and fit= as lrgb convert's --resize and --fit take them, (width, height), refused by
// the engine's rule; linear= as --linear.
engine::ResizeRequest resizeOf(const SizeArgument& resize, const SizeArgument& fit, bool linear) {
    if (resize && fit) raise(PyExc_ValueError, "resize and fit cannot both be given");
    if (linear && !resize && !fit) raise(PyExc_ValueError, "linear is how a resize works: give resize or fit with it");
    engine::ResizeRequest request;
    request.linear = linear;
    if (const SizeArgument& size = resize ? resize : fit) {
        const long long width = sideOf(size->first), height = sideOf(size->second);
        const std::string refusal = engine::sizeRefusal(width, height);
        if (!refusal.empty())
            raise(PyExc_ValueError, std::string(resize ? "resize" : "fit") + ": " + refusal + ", got (" +
                                        std::string(py::repr(size->first)) + ", " +
                                        std::string(py::repr(size->second)) + ")");
        request.mode = resize ? engine::ResizeMode::exact : engine::ResizeMode::fit;
        request.size = {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    }
    return request;
}

// What convert takes besides a pair and its output, refused as lrgb convert refuses it, once for
// every pair it is used for.
struct ConvertSettings {
    engine::ExistingOutput existing;
    engine::ResizeRequest resizing;
    int level;
    std::optional<int> quality;
    std::optional<std::string> subsampling, compression;
    bool lossless;
    pictures::WriterOptions options;  // each output's format checks its own ranges of them
    runtime::SizeGuard guard;
};

// An output's format by its extension; ValueError for one no writer takes.
layouts::ImageFormat formatOf(const std::string& output) {
    const std::optional<layouts::ImageFormat> format = pictures::formatOfPath(output);
    if (!format) {
        std::vector<std::string> extensions;
        for (const std::string& name : pictures::outputFormatNames()) extensions.push_back("." + name);
        raise(PyExc_ValueError, output + ": the output's extension must be " + pictures::listed(extensions));
    }
    return *format;
}

// `format` is the one the options are refused for first (each output's is checked again), as
// lrgb convert refuses --quality 0 for a JPEG and takes it for a WebP.
ConvertSettings settingsOf(std::optional<layouts::ImageFormat> format, int level, bool allowLarge,
                           std::optional<int> quality, const std::optional<std::string>& subsampling,
                           const std::optional<std::string>& compression, bool overwrite, bool skipExisting,
                           bool lossless, const SizeArgument& resize, const SizeArgument& fit, bool linear) {
    ConvertSettings settings{existingOf(overwrite, skipExisting),
                             resizeOf(resize, fit, linear),
                             level,
                             quality,
                             subsampling,
                             compression,
                             lossless,
                             writerOptions(format, level, quality, subsampling, compression, lossless),
                             {}};
    settings.guard.allowLarge = allowLarge;
    settings.guard.lifted = "allow_large=True";
    return settings;
}

// One pair up to its work: `d`, the dict convert returns, has the inspection's fields and, when
// there is no work, "refusal" (the caller raises PairError) or "skipped"; else `job` is the work.
// Raises what convert raises before any work (a wrong extension, an output that exists), with
// what it found so far in `prepared`.
struct PreparedPair {
    py::dict d;
    std::optional<engine::ConversionJob> job;
    std::string warning;
};

void preparePair(const std::string& input, const std::string& output, const ConvertSettings& settings,
                 PreparedPair& prepared) {
    const layouts::ImageFormat format = formatOf(output);
    writerOptions(format, settings.level, settings.quality, settings.subsampling, settings.compression,
                  settings.lossless);
    if (!settings.options.iccProfile.empty()) {
        const std::string refusal = pictures::profileRefusal(format);
        if (!refusal.empty()) raise(PyExc_ValueError, output + ": icc: " + refusal);
    }
    // The one inspection of the pair: the job carries it to the conversion.
    const reader::PairInspection pair = inspected(input);
    prepared.d = inspectionDict(pair);
    // The pair's own verdict; a resize the guard refuses fails the job, as TooLarge.
    const engine::PairVerdict verdict = engine::judgePair(pair, settings.guard);
    if (verdict.refusal) {
        prepared.d["refusal"] = messageText(verdict.refusal.detail);
        return;
    }
    // The header is an input too (a link to it under a picture's name): the plan knows the pixel file.
    std::error_code ignored;
    if (pair.header &&
        std::filesystem::equivalent(platform::systemPath(output), platform::systemPath(*pair.header), ignored))
        raise(PyExc_ValueError, output + ": the output would overwrite the input");
    prepared.job = planOne(
        pair.path, output, format, settings.existing,
        [](const std::string& target) { return std::vector<std::string>{target}; }, "the output");
    if (!prepared.job) {
        prepared.d["skipped"] = true;
        return;
    }
    prepared.job->pair = pair;
    prepared.warning = verdict.warning;
}

// The exception convert raises for a failed conversion, as raiseFailure raises it.
py::object failureError(const std::string& subject, const runtime::Failure& failure) {
    return py::module_::import("lrgb").attr(faultClass(failure.code))(messageText(subject + ": " + failure.detail));
}

// A converted pair's fields, added to its prepared dict.
void addWritten(PreparedPair& prepared, const std::string& output) {
    prepared.d["output"] = py::bytes(output);
    prepared.d["bytes_written"] = sizeOf(output);
    prepared.d["warning"] = messageText(prepared.warning);
}

// icc= as convert takes it, a file's path or the profile's bytes, checked as lrgb convert's --icc
// checks its file: raised as the lrgb.Error it is (IOFailure, Damaged, TooLarge).
std::vector<std::uint8_t> iccProfileOf(const std::optional<std::string>& path, const std::optional<py::bytes>& bytes) {
    std::vector<std::uint8_t> profile;
    if (path) {
        if (const runtime::Failure failure = engine::readIccProfile(*path, profile)) raiseFailure(*path, failure);
    } else if (bytes) {
        const std::string given = *bytes;
        profile.assign(given.begin(), given.end());
        if (const runtime::Failure failure = engine::iccProfileFailure(profile.data(), profile.size()))
            raiseFailure("icc", failure);
    }
    return profile;
}

py::dict convertPair(const std::string& input, const std::string& output, int level, unsigned threads, bool allowLarge,
                     std::optional<int> quality, const std::optional<std::string>& subsampling,
                     const std::optional<std::string>& compression, bool overwrite, bool skipExisting, bool lossless,
                     const SizeArgument& resize, const SizeArgument& fit, bool linear,
                     const std::optional<std::string>& iccPath, const std::optional<py::bytes>& iccBytes) {
    ConvertSettings settings = settingsOf(formatOf(output), level, allowLarge, quality, subsampling, compression,
                                          overwrite, skipExisting, lossless, resize, fit, linear);
    settings.options.iccProfile = iccProfileOf(iccPath, iccBytes);
    PreparedPair prepared;
    preparePair(input, output, settings, prepared);
    if (!prepared.job) return prepared.d;
    const std::vector<engine::ConversionJob> jobs{*prepared.job};
    const engine::ConversionResult result =
        runBatch([&](const std::atomic<bool>& cancelled, engine::Progress& progress) {
            return engine::convertAll(jobs, threadsOr(threads), settings.options, settings.guard, cancelled, progress,
                                      settings.resizing);
        })[0];
    if (!result.converted) raiseFailure(output, result.failure);
    addWritten(prepared, output);
    return prepared.d;
}

// Converts batch after batch of pairs on one thread budget, its slots' scratch buffers (the
// writers' encoder state) and one memory budget, made once: a process that converts many batches
// (an archive's worker) keeps one. Its threads are started for each batch, not each pair.
// A call converts its pairs together, as lrgb convert -j converts its inputs; one call at a time.
class Converter {
public:
    explicit Converter(unsigned threads)
        : workers_(threadsOr(threads), engine::slotsFor(2, threadsOr(threads))),
          memory_(runtime::MemoryBudget::defaultBytes()) {}

    unsigned threads() const { return workers_.threads(); }

    // For each (input, output) the dict convert returns, or {"error": the exception convert
    // would raise}: a pair that fails is a result, and the others are converted all the same.
    py::list convert(const std::vector<std::pair<std::string, std::string>>& pairs, const ConvertSettings& settings) {
        std::vector<PreparedPair> prepared;
        std::vector<engine::ConversionJob> jobs;
        std::vector<std::size_t> jobOf;
        for (const auto& [input, output] : pairs) {
            prepared.emplace_back();
            try {
                preparePair(input, output, settings, prepared.back());
            } catch (py::error_already_set& e) {
                prepared.back().job.reset();
                prepared.back().d["error"] = e.value();
            }
            if (prepared.back().job) {
                jobOf.push_back(prepared.size() - 1);
                jobs.push_back(*prepared.back().job);
            }
        }
        const std::vector<engine::ConversionResult> results =
            runBatch([&](const std::atomic<bool>& cancelled, engine::Progress& progress) {
                const std::lock_guard<std::mutex> one(busy_);
                return engine::convertAll(jobs, workers_, memory_, settings.options, settings.guard, cancelled,
                                          progress, settings.resizing);
            });
        for (std::size_t j = 0; j < jobs.size(); ++j) {
            PreparedPair& pair = prepared[jobOf[j]];
            const std::string& output = pairs[jobOf[j]].second;
            if (results[j].converted) {
                addWritten(pair, output);
            } else {
                pair.d["error"] = failureError(output, results[j].failure);
            }
        }
        py::list done;
        for (const PreparedPair& pair : prepared) done.append(pair.d);
        return done;
    }

private:
    runtime::Workers workers_;
    runtime::MemoryBudget memory_;
    std::mutex busy_;  // the workers run one batch at a time
};

// One picture to a pair through lrgb pack's driver: a dict of "output", "header",
// "bytes_written" and "warning" (what the picture's reading said, such as data ending early).
py::dict packPicture(const std::string& input, const std::string& output, bool allowLarge, bool overwrite,
                     bool skipExisting, bool keepValues, const std::string& backgroundText) {
    engine::PackSettings settings;
    settings.keepValues = keepValues;
    settings.background = backgroundOf(backgroundText);
    const engine::ExistingOutput existing = existingOf(overwrite, skipExisting);
    const std::string refusal = writer::PairWriter::pixelNameRefusal(output);
    if (!refusal.empty()) raise(PyExc_ValueError, output + ": " + refusal);
    runtime::SizeGuard guard;
    guard.allowLarge = allowLarge;
    guard.lifted = "allow_large=True";
    runtime::Failure why;
    bool opens = true;
    try {
        opens = pictures::openImage(input, why, engine::readLimitsFor(settings, guard)) != nullptr;
    } catch (const std::exception&) {
        // As for lrgb pack: the job itself says why, with the picture's name.
    }
    if (!opens) raiseFailure(input, why);
    const std::string header = reader::headerNameFor(output).value_or(output);
    const std::optional<engine::ConversionJob> job = planOne(
        input, output, layouts::ImageFormat::png, existing,
        [](const std::string& target) {
            return std::vector<std::string>{target, reader::headerNameFor(target).value_or(target)};
        },
        "the pair");
    if (!job) {
        py::dict d;
        d["skipped"] = true;
        return d;
    }
    const std::vector<engine::ConversionJob> jobs{*job};
    const engine::ConversionResult result =
        runBatch([&](const std::atomic<bool>& cancelled, engine::Progress& progress) {
            return engine::packAll(jobs, 1, guard, settings, cancelled, progress);
        })[0];
    if (!result.converted) raiseFailure(input, result.failure);
    py::dict d;
    d["output"] = py::bytes(output);
    d["header"] = py::bytes(header);
    d["bytes_written"] = sizeOf(output) + sizeOf(header);
    d["warning"] = messageText(result.warning);
    return d;
}

}  // namespace

PYBIND11_MODULE(_lrgb, m) {
    m.def(
        "main",
        [](const std::vector<std::string>& argv) {
            // The whole run without the GIL, as the command: its own handlers take Ctrl-C.
            const py::gil_scoped_release released;
            return cli::run(argv);
        },
        py::arg("argv"),
        "main(argv: list[bytes]) -> int: the lrgb command line, argv[0] its name; its output goes to the process's "
        "standard output and error, and the exit status is returned");
    m.doc() = "The native half of lrgb; use the functions of the lrgb package instead.";
    m.def("inspect", &inspectPath, py::arg("path"), "inspect(path: bytes) -> dict: the pair's fields and verdict");
    m.def(
        "pixel_name_refusal", [](const std::string& path) { return writer::PairWriter::pixelNameRefusal(path); },
        py::arg("path"), "pixel_name_refusal(path: bytes) -> str: why it cannot name a pixel file, or ''");
    m.def(
        "pixel_path_for_either", [](const std::string& path) { return py::bytes(reader::pixelPathForEither(path)); },
        py::arg("path"), "pixel_path_for_either(path: bytes) -> bytes: the pixel file of a pair named by either file");
    m.def(
        "header_name_for",
        [](const std::string& path) -> py::object {
            const auto header = reader::headerNameFor(path);
            return header ? py::object(py::bytes(*header)) : py::none();
        },
        py::arg("path"), "header_name_for(path: bytes) -> bytes | None: the header file a pixel file is written with");
    m.def("read", &readPair, py::arg("path"),
          "read(path: bytes) -> (dict, ndarray | None): the inspection, and the pixels when the pair is readable");
    m.def("write", &writePair, py::arg("path"), py::arg("array"), py::arg("background") = "black",
          "write(path: bytes, array: uint8 ndarray, background='black') -> None: writes the pair, (h, w, 3), "
          "(h, w, 4) over the background, or gray (h, w)");
    m.def(
        "target_of_temporary",
        [](const std::string& name) { return py::bytes(writer::OutputFile::targetOfTemporary(name)); }, py::arg("name"),
        "target_of_temporary(name: bytes) -> bytes: what an unfinished output's name is for, or b''");
    m.def("convert", &convertPair, py::arg("path"), py::arg("output"), py::arg("level"), py::arg("threads"),
          py::arg("allow_large"), py::arg("quality") = py::none(), py::arg("subsampling") = py::none(),
          py::arg("compression") = py::none(), py::arg("overwrite") = false, py::arg("skip_existing") = false,
          py::arg("lossless") = false, py::arg("resize") = py::none(), py::arg("fit") = py::none(),
          py::arg("linear") = false, py::arg("icc_path") = py::none(), py::arg("icc_bytes") = py::none(),
          "convert(path, output: bytes, level: int, threads: int, allow_large: bool, quality: int | None = None, "
          "subsampling: str | None = None, compression: str | None = None, overwrite=False, skip_existing=False, "
          "lossless=False, resize: (int, int) | None = None, fit: (int, int) | None = None, linear=False, "
          "icc_path: bytes | None = None, icc_bytes: bytes | None = None) -> dict: "
          "lrgb convert -o; {'skipped': True} when skipped");
    py::class_<Converter>(m, "Converter",
                          "Converter(threads: int): converts batches of pairs on threads and buffers kept between them")
        .def(py::init<unsigned>(), py::arg("threads"))
        .def_property_readonly("threads", &Converter::threads)
        .def(
            "convert",
            [](Converter& converter, const std::vector<std::pair<std::string, std::string>>& pairs, int level,
               bool allowLarge, std::optional<int> quality, const std::optional<std::string>& subsampling,
               const std::optional<std::string>& compression, bool overwrite, bool skipExisting, bool lossless,
               const SizeArgument& resize, const SizeArgument& fit, bool linear) {
                const auto format = pairs.empty() ? std::nullopt : pictures::formatOfPath(pairs.front().second);
                return converter.convert(pairs, settingsOf(format, level, allowLarge, quality, subsampling, compression,
                                                           overwrite, skipExisting, lossless, resize, fit, linear));
            },
            py::arg("pairs"), py::arg("level"), py::arg("allow_large"), py::arg("quality") = py::none(),
            py::arg("subsampling") = py::none(), py::arg("compression") = py::none(), py::arg("overwrite") = false,
            py::arg("skip_existing") = false, py::arg("lossless") = false, py::arg("resize") = py::none(),
            py::arg("fit") = py::none(), py::arg("linear") = false,
            "convert(pairs: list[(bytes, bytes)], level, allow_large, ...as convert) -> list[dict]: convert's dict "
            "for each pair, or {'error': the exception convert raises}");
    m.def(
        "check_resize",
        [](const SizeArgument& resize, const SizeArgument& fit, bool linear) { resizeOf(resize, fit, linear); },
        py::arg("resize"), py::arg("fit"), py::arg("linear"),
        "check_resize(resize, fit, linear) -> None: ValueError as convert refuses them");
    m.def(
        "parse_size",
        [](const std::string& text, bool square) {
            reader::ImageSize size;
            std::string why;
            if (!engine::parseSize(text, square, size, why)) raise(PyExc_ValueError, why);
            return py::make_tuple(size.width, size.height);
        },
        py::arg("text"), py::arg("square"),
        "parse_size(text: str, square: bool) -> (int, int): WIDTHxHEIGHT (and with square, N) as lrgb convert's "
        "--resize and --fit take it; ValueError with the form when it is not one");
    m.def(
        "check_writer_options",
        [](int level, std::optional<int> quality, const std::optional<std::string>& subsampling,
           const std::optional<std::string>& compression, const std::optional<std::string>& to) {
            writerOptions(to ? pictures::formatNamed(*to) : std::nullopt, level, quality, subsampling, compression,
                          false);
        },
        py::arg("level"), py::arg("quality"), py::arg("subsampling"), py::arg("compression"),
        py::arg("to") = py::none(),
        "check_writer_options(level, quality, subsampling, compression, to: str | None = None) -> None: ValueError "
        "as convert refuses them for the format `to` (an extension)");
    m.attr("THREADS") = py::make_tuple(engine::kThreadsOption.low, engine::kThreadsOption.high);
    m.def("formats", &formatsTable, "formats() -> list[dict]: the formats convert writes, with their options");
    m.def("pack", &packPicture, py::arg("path"), py::arg("output"), py::arg("allow_large"),
          py::arg("overwrite") = false, py::arg("skip_existing") = false, py::arg("keep_values") = false,
          py::arg("background") = "black",
          "pack(path, output: bytes, allow_large: bool, overwrite=False, skip_existing=False, keep_values=False, "
          "background='black') -> dict: lrgb pack -o; {'skipped': True} when skipped");
}

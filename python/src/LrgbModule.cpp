// The native half of the lrgb package: the reader's pair inspection, its RGB rows straight into
// NumPy memory, and the pair writer. Paths arrive as bytes (the Python side encodes them with
// the file system's encoding), so every name the reader can open gets here unchanged; they go
// back as bytes, and messages, which may hold a path, as text with any byte that is not UTF-8
// escaped ("caf\xe9.ipr").
#include "pictures/ImageReader.h"
#include "layouts/SampleRules.h"
#include "platform/Platform.h"
#include "reader/HeaderName.h"
#include "reader/PairInspection.h"
#include "reader/PixelRows.h"
#include "engine/Batch.h"
#include "engine/Conversion.h"
#include "engine/Packing.h"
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

// One row of an array with any strides into RGB bytes. Rows have one channel (gray), three
// (RGB) or four (RGB and alpha, composited onto black as lrgb pack does).
void gatherRow(const std::uint8_t* row, py::ssize_t width, py::ssize_t pixelStride, py::ssize_t channelStride,
               py::ssize_t channels, std::uint8_t* out) {
    for (py::ssize_t x = 0; x < width; ++x, row += pixelStride, out += 3) {
        if (channels == 1) {
            out[0] = out[1] = out[2] = row[0];
        } else if (channels == 3) {
            out[0] = row[0];
            out[1] = row[channelStride];
            out[2] = row[2 * channelStride];
        } else {
            const std::uint8_t alpha = row[3 * channelStride];
            for (int c = 0; c < 3; ++c) out[c] = layouts::overBlack(row[c * channelStride], alpha);
        }
    }
}

void writePair(const std::string& path, const py::array& array) {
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
                        gatherRow(row + x * pixelStride, n, pixelStride, channelStride, channels, buffer.data());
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

py::dict convertPair(const std::string& input, const std::string& output, int level, unsigned threads, bool allowLarge,
                     std::optional<int> quality, const std::optional<std::string>& subsampling,
                     const std::optional<std::string>& compression, bool overwrite, bool skipExisting, bool lossless,
                     const SizeArgument& resize, const SizeArgument& fit, bool linear) {
    const engine::ExistingOutput existing = existingOf(overwrite, skipExisting);
    const engine::ResizeRequest resizing = resizeOf(resize, fit, linear);
    const std::optional<layouts::ImageFormat> format = pictures::formatOfPath(output);
    if (!format) {
        std::vector<std::string> extensions;
        for (const std::string& name : pictures::outputFormatNames()) extensions.push_back("." + name);
        raise(PyExc_ValueError, output + ": the output's extension must be " + pictures::listed(extensions));
    }
    const pictures::WriterOptions options = writerOptions(format, level, quality, subsampling, compression, lossless);
    runtime::SizeGuard guard;
    guard.allowLarge = allowLarge;
    guard.lifted = "allow_large=True";
    const reader::PairInspection pair = inspected(input);
    py::dict d = inspectionDict(pair);
    // The pair's own verdict; a resize the guard refuses fails the job, as TooLarge.
    const engine::PairVerdict verdict = engine::judgePair(pair, guard);
    if (verdict.refusal) {
        d["refusal"] = messageText(verdict.refusal.detail);
        return d;
    }
    // The header is an input too (a link to it under a picture's name): the plan knows the pixel file.
    std::error_code ignored;
    if (pair.header &&
        std::filesystem::equivalent(platform::systemPath(output), platform::systemPath(*pair.header), ignored))
        raise(PyExc_ValueError, output + ": the output would overwrite the input");
    const std::optional<engine::ConversionJob> job = planOne(
        pair.path, output, *format, existing,
        [](const std::string& target) { return std::vector<std::string>{target}; }, "the output");
    if (!job) {
        d["skipped"] = true;
        return d;
    }
    std::vector<engine::ConversionJob> jobs{*job};
    jobs[0].pair = pair;
    const engine::ConversionResult result =
        runBatch([&](const std::atomic<bool>& cancelled, engine::Progress& progress) {
            return engine::convertAll(jobs, threadsOr(threads), options, guard, cancelled, progress, resizing);
        })[0];
    if (!result.converted) raiseFailure(output, result.failure);
    d["output"] = py::bytes(output);
    d["bytes_written"] = sizeOf(output);
    d["warning"] = messageText(verdict.warning);
    return d;
}

// One picture to a pair through lrgb pack's driver: a dict of "output", "header",
// "bytes_written" and "warning" (what the picture's reading said, such as data ending early).
py::dict packPicture(const std::string& input, const std::string& output, bool allowLarge, bool overwrite,
                     bool skipExisting) {
    const engine::ExistingOutput existing = existingOf(overwrite, skipExisting);
    const std::string refusal = writer::PairWriter::pixelNameRefusal(output);
    if (!refusal.empty()) raise(PyExc_ValueError, output + ": " + refusal);
    runtime::SizeGuard guard;
    guard.allowLarge = allowLarge;
    guard.lifted = "allow_large=True";
    runtime::Failure why;
    bool opens = true;
    try {
        opens = pictures::openImage(input, why, pictures::ReadLimits{guard}) != nullptr;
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
            return engine::packAll(jobs, 1, guard, true, cancelled, progress);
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
    m.def("write", &writePair, py::arg("path"), py::arg("array"),
          "write(path: bytes, array: uint8 ndarray) -> None: writes the pair, (h, w, 3), (h, w, 4) or gray (h, w)");
    m.def(
        "target_of_temporary",
        [](const std::string& name) { return py::bytes(writer::OutputFile::targetOfTemporary(name)); }, py::arg("name"),
        "target_of_temporary(name: bytes) -> bytes: what an unfinished output's name is for, or b''");
    m.def("convert", &convertPair, py::arg("path"), py::arg("output"), py::arg("level"), py::arg("threads"),
          py::arg("allow_large"), py::arg("quality") = py::none(), py::arg("subsampling") = py::none(),
          py::arg("compression") = py::none(), py::arg("overwrite") = false, py::arg("skip_existing") = false,
          py::arg("lossless") = false, py::arg("resize") = py::none(), py::arg("fit") = py::none(),
          py::arg("linear") = false,
          "convert(path, output: bytes, level: int, threads: int, allow_large: bool, quality: int | None = None, "
          "subsampling: str | None = None, compression: str | None = None, overwrite=False, skip_existing=False, "
          "lossless=False, resize: (int, int) | None = None, fit: (int, int) | None = None, linear=False) -> dict: "
          "lrgb convert -o; {'skipped': True} when skipped");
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
          py::arg("overwrite") = false, py::arg("skip_existing") = false,
          "pack(path, output: bytes, allow_large: bool, overwrite=False, skip_existing=False) -> dict: lrgb pack -o; "
          "{'skipped': True} when skipped");
}

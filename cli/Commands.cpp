#include "Commands.h"

#include "Console.h"
#include "Hints.h"
#include "Progress.h"
#include "Signals.h"
#include "engine/Batch.h"
#include "engine/Conversion.h"
#include "engine/Packing.h"
#include "engine/PairReport.h"
#include "pictures/ImageReader.h"
#include "platform/Platform.h"
#include "reader/HeaderName.h"
#include "writer/PairWriter.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

constexpr layouts::ImageFormat kDefaultFormat = layouts::ImageFormat::png;

// Runs a whole batch on the given threads, counting into the progress it is handed.
using BatchRun = std::function<std::vector<engine::ConversionResult>(unsigned threads, engine::Progress&)>;
using engine::BatchPlan;
using engine::InputFate;

// -o names one output, so it takes one input, and its path already says the folder. Only a
// picture can go to standard output ("-o -"): a pair is two files.
bool outputFitsInputs(const ConvertOptions& o) {
    if (refusesStandardStreams(o.inputs) || refusesStandardStreams({o.directory}) ||
        (o.pack && refusesStandardStreams({o.output})))
        return false;
    if (o.output.empty()) return true;
    if (!o.directory.empty()) {
        printTo(stderr, "lrgb: -d cannot be given with -o, whose path names the folder\n");
        return false;
    }
    if (o.inputs.size() == 1) return true;
    printTo(stderr, "lrgb: -o names one output; with %zu inputs use -d DIR\n", o.inputs.size());
    return false;
}

engine::BatchRequest requestOf(const ConvertOptions& o) {
    const engine::ExistingOutput existing = o.overwrite      ? engine::ExistingOutput::overwrite
                                            : o.skipExisting ? engine::ExistingOutput::skip
                                                             : engine::ExistingOutput::refuse;
    return engine::BatchRequest{o.inputs, o.output, o.directory, existing, kOutputOption};
}

// Outputs that exist, when neither replacing nor skipping them was asked for: each named, with
// the ways on, and nothing is done.
bool refusesExisting(const ConvertOptions& o, const BatchPlan& plan) {
    std::size_t refused = 0;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        if (plan.fate[i] != InputFate::exists) continue;
        ++refused;
        const std::vector<std::string>& found = plan.found[i];
        const bool one = found.size() == 1;
        const std::string names = one ? found[0] : found[0] + " and " + found[1];
        if (o.skipExisting)
            printTo(stderr, "lrgb: %s exists, but not the rest of its pair: --overwrite replaces it\n", names.c_str());
        else
            printTo(stderr, "lrgb: %s %s: --overwrite replaces %s, --skip-existing leaves %s\n", names.c_str(),
                    one ? "exists" : "exist", one ? "it" : "them", one ? "it" : "them");
    }
    if (refused > 1) printTo(stderr, "lrgb: %zu inputs' outputs exist; nothing was written\n", refused);
    return refused > 0;
}

// Makes the outputs' folder once there is something to write into it.
bool makeOutputFolder(const ConvertOptions& o, const BatchPlan& plan) {
    if (plan.jobs.empty()) return true;
    const std::string failure = engine::makeFolder(engine::outputFolder(requestOf(o)));
    if (failure.empty()) return true;
    printTo(stderr, "lrgb: %s\n", failure.c_str());
    return false;
}

// ".png, .bmp, .ppm, .jpg or .tif": the extension each format this build writes is written with.
std::string outputExtensions() {
    std::vector<std::string> extensions;
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt())
        extensions.push_back(std::string(".") + info->extensions[0]);
    return pictures::listed(extensions);
}

pictures::WriterOptions writerOptions(const ConvertOptions& o) {
    pictures::WriterOptions options;
    options.pngLevel = o.level;
    // One --quality for JPEG and WebP: the table gives them one default.
    options.jpegQuality = options.webpQuality = o.quality;
    options.webpLossless = o.lossless;
    // Both names were checked when the options were parsed.
    options.jpegSubsampling = pictures::subsamplingNamed(o.subsampling).value_or(options.jpegSubsampling);
    options.tiffCompression = pictures::compressionNamed(o.compression).value_or(options.tiffCompression);
    return options;
}

// The resize --resize, --fit and --linear ask for; their sizes were checked as they were parsed.
engine::ResizeRequest resizeRequest(const ConvertOptions& o) {
    engine::ResizeRequest request;
    std::string unused;
    if (!o.resize.empty() && engine::parseSize(o.resize, false, request.size, unused))
        request.mode = engine::ResizeMode::exact;
    if (!o.fit.empty() && engine::parseSize(o.fit, true, request.size, unused)) request.mode = engine::ResizeMode::fit;
    request.linear = o.linear;
    request.reducingGap = o.reducingGap;
    return request;
}

}  // namespace

// Runs the jobs of convert or pack, then names each outcome and sums them up.
int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch);

int runInfo(const std::vector<std::string>& given, bool json) {
    if (refusesStandardStreams(given)) return kExitUsage;
    const std::vector<std::string> inputs = engine::pairInputs(given);
    engine::EntryCount count;
    for (const std::string& input : inputs) {
        reader::PairInspection pair = reader::inspectPair(input);
        pair.offerPacking(kPackHint);
        count.add(pair);
        const std::string text = json ? engine::toJson(pair) + "\n" : engine::toText(pair);
        writeText(stdout, text);
    }
    // A count for whoever reads many pairs; JSON stays one object per line, for scripts.
    if (!json && inputs.size() > 1) writeText(stdout, count.summary() + "\n");
    if (!stdoutWritten()) return kExitFailed;
    // Folders, pictures and other files are listed as what they are and fail nothing, but a
    // run that names no pair at all has found none.
    return count.pairs > 0 && count.ok == count.pairs ? 0 : kExitFailed;
}

int runConvert(const ConvertOptions& given) {
    ConvertOptions o = given;
    o.inputs = engine::pairInputs(given.inputs);
    std::optional<layouts::ImageFormat> chosen;
    if (!o.to.empty()) chosen = pictures::formatNamed(o.to);
    if (!outputFitsInputs(o)) return kExitUsage;
    if (o.linear && o.resize.empty() && o.fit.empty()) {
        printTo(stderr, "lrgb: --linear is how a resize works: give --resize or --fit with it\n");
        return kExitUsage;
    }
    const engine::ResizeRequest resize = resizeRequest(o);
    if (o.output == engine::kStandardStream) {
        const layouts::ImageFormat format = chosen.value_or(kDefaultFormat);
        if (!pictures::streams(format)) {
            printTo(
                stderr,
                "lrgb: -o -: %s cannot go to standard output, since its writer goes back into the file; name a file\n",
                pictures::displayNameOf(format));
            return kExitUsage;
        }
    } else if (!o.output.empty()) {
        const auto byExtension = pictures::formatOfPath(o.output);
        if (!byExtension) {
            printTo(stderr, "lrgb: %s: the output's extension must be %s\n", o.output.c_str(),
                    outputExtensions().c_str());
            return kExitUsage;
        }
        if (chosen && *chosen != *byExtension) {
            printTo(stderr, "lrgb: %s: --to %s disagrees with the output's extension\n", o.output.c_str(),
                    o.to.c_str());
            return kExitUsage;
        }
        chosen = byExtension;
    }
    const layouts::ImageFormat format = chosen.value_or(kDefaultFormat);
    // An option the output's format does not take is a mistake, not a wish to ignore.
    const layouts::OutputFormatInfo& info = layouts::outputFormatInfo(format);
    for (const std::string& name : o.writerOptionsGiven) {
        const auto is = [&](const auto* option) { return option != nullptr && name == option->name; };
        if (is(info.number) || is(info.word) || is(info.flag) || is(info.file)) continue;
        std::vector<std::string> takers;
        for (const layouts::OutputFormatInfo* other : pictures::formatsBuilt()) {
            const auto takes = [&](const auto* option) { return option != nullptr && name == option->name; };
            if (takes(other->number) || takes(other->word) || takes(other->flag) || takes(other->file))
                takers.push_back(other->name);
        }
        printTo(stderr, "lrgb: --%s does not apply to a %s output (it is for %s)\n", name.c_str(), info.name,
                pictures::listed(takers).c_str());
        return kExitUsage;
    }
    pictures::WriterOptions options = writerOptions(o);
    if (!o.icc.empty()) {
        const std::string refusal = pictures::profileRefusal(format);
        if (!refusal.empty()) {
            printTo(stderr, "lrgb: --%s: %s\n", layouts::kIccProfile.name, refusal.c_str());
            return kExitUsage;
        }
        if (const runtime::Failure unread = engine::readIccProfile(o.icc, options.iccProfile)) {
            printTo(stderr, "lrgb: %s: %s\n", o.icc.c_str(), unread.detail.c_str());
            return kExitFailed;
        }
    }

    // Each pair is judged once, before the work: one that cannot be converted fails before it
    // claims an output name, and a short or long one is said so before a long progress bar.
    std::vector<reader::PairInspection> pairs;
    std::vector<engine::PairVerdict> verdicts;
    std::vector<runtime::Failure> unreadable;
    for (const std::string& input : o.inputs) {
        pairs.push_back(reader::inspectPair(input));
        pairs.back().offerPacking(kPackHint);
        verdicts.push_back(engine::judgePair(pairs.back(), o.sizeGuard, resize));
        unreadable.push_back(verdicts.back().refusal);
    }
    BatchPlan plan = engine::planBatch(
        requestOf(o), unreadable, pictures::extensionOf(format), format,
        [](const std::string& target) { return std::vector<std::string>{target}; }, "the output");
    for (std::size_t i = 0; i < o.inputs.size(); ++i)
        if (plan.jobOf[i] != SIZE_MAX) plan.jobs[plan.jobOf[i]].pair = pairs[i];
    if (refusesExisting(o, plan) || !makeOutputFolder(o, plan)) return kExitFailed;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        if (plan.jobOf[i] == SIZE_MAX) continue;
        const std::string& input = o.inputs[i];
        const std::optional<std::string>& header = pairs[i].header;
        // Found in the other case than the name L_RGB.dll looks for, which only Windows finds.
        const std::optional<std::string> dllHeader = reader::headerNameFor(input);
        std::error_code missing;
        if (!o.quiet && header && header != dllHeader &&
            !std::filesystem::exists(platform::systemPath(dllHeader.value_or("")), missing))
            printTo(stderr, "lrgb: %s: the header file is %s\n", input.c_str(), header->c_str());
        if (!verdicts[i].warning.empty())
            printTo(stderr, "lrgb: warning: %s: %s\n", input.c_str(), verdicts[i].warning.c_str());
    }
    std::fflush(stderr);
    return runJobs(o, plan, [&](unsigned threads, engine::Progress& progress) {
        return engine::convertAll(plan.jobs, threads, options, o.sizeGuard, interruptRequested(), progress, resize);
    });
}

int runThumbnail(const ConvertOptions& given, std::int32_t size, bool inPlace) {
    ConvertOptions o = given;
    // --in-place writes into the caller's file when there is one, whatever its name: tumbler
    // makes NAME.png, Caja (MATE's thumbnail factory) /tmp/.mate_desktop_thumbnail.XXXXXX.
    // PCManFM (libfm) names the file in its cache without making it: that one is made whole, as
    // every output is.
#if defined(_WIN32)
    const bool intoCallersFile = inPlace;  // refused below
#else
    std::error_code absent;
    const bool intoCallersFile = inPlace && o.output != engine::kStandardStream &&
                                 std::filesystem::symlink_status(platform::systemPath(o.output), absent).type() !=
                                     std::filesystem::file_type::not_found;
#endif
    if (!intoCallersFile && o.output != engine::kStandardStream &&
        pictures::formatOfPath(o.output) != layouts::ImageFormat::png) {
        printTo(stderr, "lrgb: %s: a thumbnail is a PNG: name it .png\n", o.output.c_str());
        return kExitUsage;
    }
    o.to = pictures::extensionOf(layouts::ImageFormat::png);
    o.fit = std::to_string(size);
    o.reducingGap = engine::kThumbnailGap;
    o.quiet = true;  // a thumbnailer's output is the file alone
    if (!intoCallersFile) return runConvert(o);
#if defined(_WIN32)
    printTo(stderr, "lrgb: --in-place is for the thumbnailers of Linux desktops\n");
    return kExitUsage;
#else
    // A file manager's thumbnailer (tumbler) makes the file and reads it back through its own
    // handle: a file renamed over it would be another, unseen. So the PNG goes into the file
    // itself, as to standard output, and a failure leaves it empty.
    const int fd = ::open(o.output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    struct stat seen {};
    if (fd < 0 || ::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        printTo(stderr, "lrgb: %s: --in-place writes into a file that exists%s\n", o.output.c_str(),
                fd < 0 ? (": " + std::generic_category().message(errno)).c_str() : ", not a folder or a device");
        if (fd >= 0) ::close(fd);
        return kExitFailed;
    }
    std::fflush(stdout);
    // The caller's standard output comes back afterwards: a Python process running the command
    // goes on printing after it.
    const int saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
        printTo(stderr, "lrgb: %s: %s\n", o.output.c_str(), std::generic_category().message(errno).c_str());
        ::close(fd);
        if (saved >= 0) ::close(saved);
        return kExitFailed;
    }
    ::close(fd);
    o.output = engine::kStandardStream;
    const int status = runConvert(o);
    if (status != 0 && ::ftruncate(STDOUT_FILENO, 0) != 0) {
        printTo(stderr, "lrgb: %s: cannot empty it after the failure\n", given.output.c_str());
    }
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return status;
#endif
}

// Why each picture cannot be packed, as far as opening it tells (none when it opens). A pipe is
// left to its job, since its bytes can be read once only, and so is a picture whose opening
// throws (more memory than there is, say): its job says so, with the picture's name.
std::vector<runtime::Failure> unreadablePictures(const ConvertOptions& o) {
    std::vector<runtime::Failure> reasons(o.inputs.size());
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        std::error_code ignored;
        const std::filesystem::file_type type =
            std::filesystem::status(platform::systemPath(o.inputs[i]), ignored).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) continue;
        try {
            pictures::openImage(o.inputs[i], reasons[i], engine::readLimitsFor(o.packSettings, o.sizeGuard));
        } catch (const std::exception&) {
            reasons[i] = {};
        }
    }
    return reasons;
}

int runPack(const ConvertOptions& o) {
    if (!outputFitsInputs(o)) return kExitUsage;
    if (!o.output.empty()) {
        const std::string refusal = writer::PairWriter::pixelNameRefusal(o.output);
        if (!refusal.empty()) {
            printTo(stderr, "lrgb: %s: %s\n", o.output.c_str(), refusal.c_str());
            return kExitUsage;
        }
    }
    // Both files of the pair are outputs: x.RGB and x.rgb share the header file x.ipr. A pack
    // job's format goes unused.
    BatchPlan plan = engine::planBatch(
        requestOf(o), unreadablePictures(o), "rgb", kDefaultFormat,
        [](const std::string& target) {
            return std::vector<std::string>{target, reader::headerNameFor(target).value_or(target)};
        },
        "the pair");
    if (refusesExisting(o, plan) || !makeOutputFolder(o, plan)) return kExitFailed;
    return runJobs(o, plan, [&](unsigned threads, engine::Progress& progress) {
        return engine::packAll(plan.jobs, threads, o.sizeGuard, o.packSettings, interruptRequested(), progress);
    });
}

// Runs the jobs of convert or pack, then names each outcome and sums them up.
int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch) {
    const char* done = o.pack ? "packed" : "converted";
    const unsigned threads = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    const bool toStandardOutput = o.output == engine::kStandardStream;
    engine::Progress progress;
    std::vector<engine::ConversionResult> results;
    {
        std::optional<ProgressBar> bar;
        if (!o.quiet && stderrIsTerminal()) bar.emplace(progress, plan.jobs.size());
        watchPlacing(&progress.placing);
        results = batch(threads, progress);
        watchPlacing(nullptr);
    }

    std::size_t converted = 0, left = 0, failed = 0;
    const std::size_t skipped = plan.count(InputFate::skipped);
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const std::string& input = o.inputs[i];
        if (plan.fate[i] == InputFate::skipped) {
            if (!o.quiet) printTo(stdout, "%s: skipped, %s exists\n", input.c_str(), plan.found[i][0].c_str());
            continue;
        }
        const std::size_t job = plan.jobOf[i];
        const engine::ConversionResult& r = job == SIZE_MAX ? plan.early[i] : results[job];
        if (!r.warning.empty()) printTo(stderr, "lrgb: warning: %s: %s\n", input.c_str(), r.warning.c_str());
        if (r.converted) {
            ++converted;
            if (!o.quiet && !toStandardOutput)
                printTo(stdout, "%s -> %s\n", input.c_str(), plan.jobs[job].output.c_str());
        } else if (r.interrupted()) {
            ++left;  // said once, in the total
        } else {
            std::optional<layouts::ImageFormat> format;
            if (job != SIZE_MAX && !o.pack) format = plan.jobs[job].format;
            // Said here, once: the total counts it.
            printTo(stderr, "lrgb: %s: %s\n", input.c_str(), withHint(r.failure, format).c_str());
            ++failed;
        }
    }
    const bool written = stdoutWritten();
    const std::string skippedText =
        skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped (their outputs exist)";
    if (interruptRequested().load()) {
        printTo(stderr, "lrgb: interrupted: %zu of %zu %s%s, %zu left, %s\n", converted, o.inputs.size(), done,
                skippedText.c_str(), left,
                toStandardOutput ? "standard output holds part of the picture" : "no partial output");
        return interruptedStatus();
    }
    if (failed > 0) {
        // One input's failure is its own total.
        if (o.inputs.size() > 1)
            printTo(stderr, "lrgb: %zu of %zu %s%s, %zu failed\n", converted, o.inputs.size(), done,
                    skippedText.c_str(), failed);
        return kExitFailed;
    }
    // The total a person at the terminal would otherwise count; a script has the exit status.
    if (!o.quiet && o.inputs.size() > 1 && stderrIsTerminal())
        printTo(stderr, "lrgb: %zu of %zu %s%s\n", converted, o.inputs.size(), done, skippedText.c_str());
    return written ? 0 : kExitFailed;
}

}  // namespace cli

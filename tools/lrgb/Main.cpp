// lrgb: look at, check and convert .rgb/.ipr pairs through the same reader as L_RGB.dll, and make them from pictures.
#include "Conversion.h"
#include "Packing.h"
#include "PairReport.h"
#include "host/Version.h"
#include "reader/HeaderName.h"
#include "tools/common/PairWriter.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr lrgb::ImageFormat kDefaultFormat = lrgb::ImageFormat::png;
#define LRGB_DEFAULT_FORMAT "png"

// Set from the signal handler: the only state that handler may touch.
std::atomic<bool> interrupted{false};
// The first signal asks the jobs to stop and clean up; a second ends the program at once, with
// the same exit status. Outputs being written have no name on Linux, so nothing is left even
// then; on Windows their ".part" files stay.
extern "C" void onInterrupt(int signal) {
    if (interrupted.exchange(true)) _exit(kExitInterrupted);
#if defined(_WIN32)
    // The run-time resets the handler before each call: without this a second Ctrl+C would
    // end the program with the run-time's own status.
    std::signal(signal, onInterrupt);
#else
    (void)signal;
#endif
}

#if defined(_WIN32)
void installSignalHandlers() {
    // The run-time delivers Ctrl+C on a thread of its own.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
}
bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
#else
void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file-size limit must show as a failed write (EFBIG), not kill the process mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}
bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

int runInfo(const std::vector<std::string>& inputs, bool json) {
    bool allOk = true;
    for (const std::string& input : inputs) {
        const reader::PairInspection pair = reader::inspectPair(input);
        allOk = allOk && pair.status == reader::PairStatus::ok;
        const std::string text = json ? lrgb::toJson(pair) + "\n" : lrgb::toText(pair);
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    std::fflush(stdout);
    return allOk ? 0 : kExitFailed;
}

// Redraws one line on the terminal until told to stop. The bar counts bytes across all
// files, so it moves while several large files convert at once.
class ProgressBar {
public:
    ProgressBar(const lrgb::Progress& progress, std::size_t files) : progress_(progress), files_(files) {
        thread_ = std::thread([this] { run(); });
    }
    ~ProgressBar() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        std::fputs("\r\033[K", stderr);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) draw();
    }
    void draw() const {
        const std::uint64_t files = progress_.filesDone.load(), bytes = progress_.bytesDone.load(),
                            total = progress_.bytesTotal.load();
        const double fraction = total > 0 ? std::min(1.0, double(bytes) / double(total)) : 0.0;
        constexpr int kWidth = 30;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %llu/%zu files, %.0f/%.0f MB", bar.c_str(), static_cast<unsigned long long>(files),
                     files_, double(bytes) / 1e6, double(total) / 1e6);
        std::fflush(stderr);
    }

    const lrgb::Progress& progress_;
    std::size_t files_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

struct ConvertOptions {
    std::vector<std::string> inputs;
    std::string output, directory, to;
    unsigned jobs = 0;
    int level = 1;
    bool quiet = false;
    bool pack = false;
    lrgb::SizeGuard sizeGuard;
};

// Runs a whole batch on the given threads, counting into the progress it is handed.
using BatchRun = std::function<std::vector<lrgb::ConversionResult>(unsigned threads, lrgb::Progress&)>;

// A batch's inputs: each either a job or refused before any work, with the reason.
struct BatchPlan {
    std::vector<lrgb::ConversionJob> jobs;
    std::vector<lrgb::ConversionResult> early;
    std::vector<std::size_t> jobOf;  // SIZE_MAX for a refused input
};

int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch);

// A folder named by -d is made when missing, before any output is written.
bool makeFolder(const std::string& directory) {
    if (directory.empty()) return true;
    std::error_code failed;
    std::filesystem::create_directories(directory, failed);
    if (failed) {
        std::fprintf(stderr, "lrgb: cannot create the folder %s: %s\n", directory.c_str(), failed.message().c_str());
        return false;
    }
    return true;
}

// The batch's inputs, to tell whether a path names one of them: the same path, or the same file
// under another name (a hard or symbolic link, a path through ".."). Only inputs of the path's
// size are asked about the file itself, so a batch of many files is not compared pairwise.
class BatchInputs {
public:
    explicit BatchInputs(const std::vector<std::string>& inputs) : inputs_(inputs) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            byName_.emplace(std::filesystem::path(inputs[i]).lexically_normal().string(), i);
            std::error_code missing;
            const std::uintmax_t size = std::filesystem::file_size(inputs[i], missing);
            if (!missing) bySize_.emplace(size, i);
        }
    }

    // Whether `path` names input `i`.
    bool names(const std::filesystem::path& path, std::size_t i) const {
        std::error_code ignored;
        const std::filesystem::path input(inputs_[i]);
        return path.lexically_normal() == input.lexically_normal() || std::filesystem::equivalent(path, input, ignored);
    }

    // An input that `path` names, if any.
    std::optional<std::size_t> find(const std::filesystem::path& path) const {
        const auto byName = byName_.find(path.lexically_normal().string());
        if (byName != byName_.end()) return byName->second;
        std::error_code missing;
        const std::uintmax_t size = std::filesystem::file_size(path, missing);
        if (missing) return std::nullopt;
        const auto [first, last] = bySize_.equal_range(size);
        for (auto it = first; it != last; ++it)
            if (names(path, it->second)) return it->second;
        return std::nullopt;
    }

private:
    const std::vector<std::string>& inputs_;
    std::map<std::string, std::size_t> byName_;
    std::multimap<std::uintmax_t, std::size_t> bySize_;
};

// -o names one output, so it takes one input.
bool outputFitsInputs(const ConvertOptions& o) {
    if (o.output.empty() || o.inputs.size() == 1) return true;
    std::fprintf(stderr, "lrgb: -o names one output; with %zu inputs use -d DIR\n", o.inputs.size());
    return false;
}

// Each input's target is -o, else its name with this extension, beside it or in -d. An input is
// refused when one of its outputs (outputsOf the target) is the input itself, any other input of
// the batch (whether that input is refused or not: an input is never replaced), or another
// input's output: WHAT names the outputs in the messages.
BatchPlan planBatch(const ConvertOptions& o, const std::string& extension, lrgb::ImageFormat format,
                    const std::function<std::vector<std::string>(const std::string& target)>& outputsOf,
                    const std::string& what) {
    BatchPlan plan;
    plan.early.resize(o.inputs.size());
    plan.jobOf.assign(o.inputs.size(), SIZE_MAX);
    const BatchInputs inputs(o.inputs);
    std::set<std::string> taken;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const std::filesystem::path input(o.inputs[i]);
        std::string target = o.output;
        if (target.empty()) {
            const std::filesystem::path folder = o.directory.empty() ? input.parent_path() : std::filesystem::path(o.directory);
            target = (folder / input.stem()).string() + "." + extension;
        }
        std::vector<std::string> keys;
        bool overwritesInput = false;
        std::optional<std::size_t> otherInput;
        for (const std::string& output : outputsOf(target)) {
            overwritesInput = overwritesInput || inputs.names(output, i);
            if (!otherInput) otherInput = inputs.find(output);
            keys.push_back(std::filesystem::path(output).lexically_normal().string());
        }
        const bool overlaps = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return taken.count(k) > 0; });
        if (overwritesInput) {
            plan.early[i].message = what + " would overwrite the input";
        } else if (otherInput) {
            plan.early[i].message = what + " would overwrite " + o.inputs[*otherInput] + ", another input";
        } else if (overlaps) {
            plan.early[i].message = "another input already writes " + target;
        } else {
            taken.insert(keys.begin(), keys.end());
            plan.jobOf[i] = plan.jobs.size();
            plan.jobs.push_back({o.inputs[i], target, format});
        }
    }
    return plan;
}

int runConvert(const ConvertOptions& o) {
    std::optional<lrgb::ImageFormat> chosen;
    if (!o.to.empty()) chosen = lrgb::formatNamed(o.to);
    if (!outputFitsInputs(o)) return kExitUsage;
    if (!o.output.empty()) {
        const auto byExtension = lrgb::formatOfPath(o.output);
        if (!byExtension) {
            std::fprintf(stderr, "lrgb: %s: the output's extension must be .png, .bmp or .ppm\n", o.output.c_str());
            return kExitUsage;
        }
        if (chosen && *chosen != *byExtension) {
            std::fprintf(stderr, "lrgb: %s: --to %s disagrees with the output's extension\n", o.output.c_str(),
                         o.to.c_str());
            return kExitUsage;
        }
        chosen = byExtension;
    }
    const lrgb::ImageFormat format = chosen.value_or(kDefaultFormat);

    const BatchPlan plan = planBatch(o, lrgb::extensionOf(format), format,
                                     [](const std::string& target) { return std::vector<std::string>{target}; },
                                     "the output");
    if (!makeFolder(o.directory)) return kExitFailed;
    // A short pair is said so before the work, not after a long progress bar; once, here.
    for (const lrgb::ConversionJob& job : plan.jobs) {
        const std::string warning = lrgb::judgePair(reader::inspectPair(job.input), o.sizeGuard).warning;
        if (!warning.empty()) std::fprintf(stderr, "lrgb: warning: %s: %s\n", job.input.c_str(), warning.c_str());
    }
    std::fflush(stderr);
    return runJobs(o, plan, [&](unsigned threads, lrgb::Progress& progress) {
        return lrgb::convertAll(plan.jobs, threads, lrgb::WriterOptions{o.level}, o.sizeGuard, interrupted, progress);
    });
}

int runPack(const ConvertOptions& o) {
    if (!outputFitsInputs(o)) return kExitUsage;
    if (!o.output.empty()) {
        const std::string refusal = files::PairWriter::pixelNameRefusal(o.output);
        if (!refusal.empty()) {
            std::fprintf(stderr, "lrgb: %s: %s\n", o.output.c_str(), refusal.c_str());
            return kExitUsage;
        }
    }
    // Both files of the pair are outputs: x.RGB and x.rgb share the header file x.ipr. A pack
    // job's format goes unused.
    const BatchPlan plan = planBatch(
        o, "rgb", kDefaultFormat,
        [](const std::string& target) {
            return std::vector<std::string>{target, reader::headerNameFor(target).value_or(target)};
        },
        "the pair");
    if (!makeFolder(o.directory)) return kExitFailed;
    return runJobs(o, plan, [&](unsigned threads, lrgb::Progress& progress) {
        return lrgb::packAll(plan.jobs, threads, o.sizeGuard, interrupted, progress);
    });
}

// Runs the jobs of convert or pack, then names each outcome and sums them up.
int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch) {
    const char* done = o.pack ? "packed" : "converted";
    const unsigned threads = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    lrgb::Progress progress;
    std::vector<lrgb::ConversionResult> results;
    {
        std::optional<ProgressBar> bar;
        if (!o.quiet && stderrIsTerminal()) bar.emplace(progress, plan.jobs.size());
        results = batch(threads, progress);
    }

    std::vector<std::string> failures;
    std::size_t converted = 0;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const std::size_t job = plan.jobOf[i];
        const lrgb::ConversionResult& r = job == SIZE_MAX ? plan.early[i] : results[job];
        const std::string& input = o.inputs[i];
        if (!r.warning.empty()) std::fprintf(stderr, "lrgb: warning: %s: %s\n", input.c_str(), r.warning.c_str());
        if (r.converted) {
            ++converted;
            if (!o.quiet) std::printf("%s -> %s\n", input.c_str(), plan.jobs[job].output.c_str());
        } else {
            std::fprintf(stderr, "lrgb: %s: %s\n", input.c_str(), r.message.c_str());
            failures.push_back(input + ": " + r.message);
        }
    }
    std::fflush(stdout);
    if (interrupted.load()) {
        std::fprintf(stderr, "lrgb: interrupted; %zu of %zu %s, no partial output left\n", converted,
                     o.inputs.size(), done);
        return kExitInterrupted;
    }
    if (!failures.empty()) {
        std::fprintf(stderr, "lrgb: %zu of %zu %s; failed:\n", converted, o.inputs.size(), done);
        for (const std::string& f : failures) std::fprintf(stderr, "  %s\n", f.c_str());
        return kExitFailed;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    CLI::App app{"lrgb " LRGB_VERSION_STRING
                 ": look at, check and convert .rgb/.ipr image pairs, read exactly as the L_RGB.dll plug-in reads them.\n"
                 "A pair is NAME.rgb (headerless 24-bit pixels, red, green, blue, row after row) and NAME.ipr beside it\n"
                 "(text: width and height).",
                 "lrgb"};
    app.set_version_flag("--version", "lrgb " LRGB_VERSION_STRING);
    app.require_subcommand(1);
    // CLI11 takes "/x" for an option on Windows; here it is a path (Wine's, or a Unix one).
    app.allow_windows_style_options(false);
    app.footer("Examples:\n"
               "  lrgb info scan.rgb                  what the header says, and whether the pixel file matches\n"
               "  lrgb info --json scans/*.rgb        one JSON object per pair, for scripts\n"
               "  lrgb convert scan.rgb               writes scan." LRGB_DEFAULT_FORMAT " beside scan.rgb\n"
               "  lrgb convert scan.rgb -o scan.bmp   format from the output's extension\n"
               "  lrgb convert scans/*.rgb -d png/ -j 4\n"
               "                                      a folder of pairs into png/, four at a time\n"
               "  lrgb pack photo.png                 makes the pair photo.rgb and photo.ipr beside it\n"
               "Exit status: 0 when every pair is ok (info), converted (convert) or made (pack), 1 otherwise,\n"
               "2 for bad usage, 130 when interrupted.");

    bool json = false;
    std::vector<std::string> infoInputs;
    CLI::App* info = app.add_subcommand("info", "Show each pair's header, size and pixel file, with a verdict");
    info->add_option("FILE.rgb", infoInputs, "Pixel files; each one's header is NAME.ipr beside it")->required();
    info->add_flag("--json", json, "One JSON object per pair, one per line");

    ConvertOptions convert;
    CLI::App* conv = app.add_subcommand("convert", "Convert pairs to PNG, BMP or PPM, as the host would show them");
    conv->add_option("FILE.rgb", convert.inputs, "Pixel files to convert")->required();
    conv->add_option("-o,--output", convert.output, "Output file (one input only); its extension gives the format");
    conv->add_option("-d,--dir", convert.directory, "Folder for the outputs, created when missing (default: beside each input)");
    conv->add_option("--to", convert.to, "Output format when no -o is given (default: " LRGB_DEFAULT_FORMAT ")")
        ->check(CLI::IsMember({"png", "bmp", "ppm"}, CLI::ignore_case));
    conv->add_option("-j,--jobs", convert.jobs,
                     "Threads in all, shared by the files and the parts of each PNG (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    conv->add_option("--level", convert.level, "PNG compression level, 0 (stored) to 9 (smallest); default 1, fast")
        ->check(CLI::Range(0, 9));
    conv->add_flag("-q,--quiet", convert.quiet, "No progress bar and no line per converted file");
    conv->add_flag(lrgb::SizeGuard::kOption, convert.sizeGuard.allowLarge,
                   "Convert a short pair even when its image is over 1000 times its pixel file and over 1 GB");
    conv->footer("PNG levels, measured on a 17760 x 9990 photograph with 15 threads (size: share of the pixel bytes):\n"
                 "  0     stored, no filter                       1.4 GB/s   100%\n"
                 "  1     ISA-L, the UP filter (default)          1.8 GB/s    26%\n"
                 "  2, 3  ISA-L, the cheapest filter per row  1.0-0.8 GB/s    27%\n"
                 "  4, 5  zlib, the cheapest filter per row  260-190 MB/s    24%\n"
                 "  6, 7  zlib, the same                       90-60 MB/s    23%\n"
                 "  8, 9  zlib, the same, smallest             18-11 MB/s    22%\n"
                 "An illustration goes faster and shrinks further (3.9% at level 1, 2.4% at 9). lrgb.exe\n"
                 "deflates with zlib at every level. With -j 1, level 1 runs at about 380 MB/s.");

    ConvertOptions packing;
    packing.pack = true;
    CLI::App* pack = app.add_subcommand("pack", "Make pairs from PNG, BMP or PPM/PGM/PBM pictures, in 8-bit RGB");
    pack->add_option("IMAGE", packing.inputs, "Pictures; the format is told by their contents")->required();
    pack->add_option("-o,--output", packing.output, "The pair's pixel file, NAME.rgb (one input only)");
    pack->add_option("-d,--dir", packing.directory,
                     "Folder for the pairs, created when missing (default: beside each input)");
    pack->add_option("-j,--jobs", packing.jobs, "Pictures packed at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    pack->add_flag("-q,--quiet", packing.quiet, "No progress bar and no line per pair made");
    pack->add_flag(lrgb::SizeGuard::kOption, packing.sizeGuard.allowLarge,
                   "Make a pair even when it is over 1000 times the picture's file and over 1 GB");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
    const char* task = info->parsed() ? "check the pairs" : pack->parsed() ? "pack the pictures" : "convert the pairs";
    try {
        if (info->parsed()) return runInfo(infoInputs, json);
        if (pack->parsed()) return runPack(packing);
        return runConvert(convert);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "lrgb: not enough memory to %s\n", task);
        return kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lrgb: %s\n", e.what());
        return kExitFailed;
    }
}

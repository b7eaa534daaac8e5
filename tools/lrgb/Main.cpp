// lrgb: look at, check and convert .rgb/.ipr pairs through the same reader as L_RGB.dll, and make them from pictures.
#include "engine/Batch.h"
#include "engine/Conversion.h"
#include "engine/Packing.h"
#include "engine/PairReport.h"
#include "host/Version.h"
#include "pictures/ImageReader.h"
#include "platform/Platform.h"
#include "reader/HeaderName.h"
#include "writer/PairWriter.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <ctime>

#if defined(_WIN32)
#include "platform/WidePaths.h"

#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr lrgb::ImageFormat kDefaultFormat = lrgb::ImageFormat::png;
#define LRGB_DEFAULT_FORMAT "png"

// Set from the signal handler: the only state that handler may touch. The jobs watch
// `interrupted`; `stoppedBy` keeps the first signal's number for the exit status.
std::atomic<bool> interrupted{false};
std::atomic<int> stoppedBy{0};
// The shells' convention: 128 plus the signal's number (130 for SIGINT, 143 for SIGTERM).
int interruptedStatus() { return 128 + stoppedBy.load(); }
// A clock the signal handler may read (clock_gettime is async-signal-safe).
long long monotonicMilliseconds() {
#if defined(_WIN32)
    return static_cast<long long>(GetTickCount64());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}
std::atomic<long long> firstSignalAt{0};
// A signal sent to the whole process group (timeout, a shell script's Ctrl-C) may reach the
// program twice at once: only a second one this much later is a second interrupt.
constexpr long long kSecondSignalMilliseconds = 500;

// The first signal asks the jobs to stop and clean up; a second ends the program at once, with
// the status the first one named. Outputs being written have no name on Linux, so nothing is
// left even then; on Windows their ".part" files stay.
extern "C" void onInterrupt(int signal) {
    const long long now = monotonicMilliseconds();
    int first = 0;
    if (!stoppedBy.compare_exchange_strong(first, signal)) {
        if (now - firstSignalAt.load() >= kSecondSignalMilliseconds) _exit(128 + first);
    } else {
        firstSignalAt.store(now);
        interrupted.store(true);
    }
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

// Text out, UTF-8 inside. A Windows console is given UTF-16, which it shows whatever its code
// page; a redirected stream gets the UTF-8 bytes.
void writeText(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
    platform::writeText(stream, text);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

// mingw's C++ run-time formats as C99 does (%zu), which the check must know.
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void printTo(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
        writeText(stream, text);
    }
    va_end(again);
}

// Standard output flushed, and whether all that went to it arrived (a full disk, a closed pipe).
bool stdoutWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    printTo(stderr, "lrgb: cannot write to standard output: %s\n", std::strerror(errno));
    return false;
}

// A pair is two files, so neither can come through the pipe that "-" would name.
bool refusesStandardStreams(const std::vector<std::string>& paths) {
    if (std::find(paths.begin(), paths.end(), "-") == paths.end()) return false;
    printTo(stderr, "lrgb: -: standard input and output are not supported: a pair is two files\n");
    return true;
}

int runInfo(const std::vector<std::string>& given, bool json) {
    if (refusesStandardStreams(given)) return kExitUsage;
    const std::vector<std::string> inputs = lrgb::pairInputs(given);
    std::size_t ok = 0;
    for (const std::string& input : inputs) {
        const reader::PairInspection pair = reader::inspectPair(input);
        if (pair.status == reader::PairStatus::ok) ++ok;
        const std::string text = json ? lrgb::toJson(pair) + "\n" : lrgb::toText(pair);
        writeText(stdout, text);
    }
    // A count for whoever reads many pairs; JSON stays one object per line, for scripts.
    if (!json && inputs.size() > 1)
        printTo(stdout, "%zu pairs: %zu ok, %zu not ok\n", inputs.size(), ok, inputs.size() - ok);
    if (!stdoutWritten()) return kExitFailed;
    return ok == inputs.size() ? 0 : kExitFailed;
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
        printTo(stderr, "\r[%s] %llu/%zu files, %.0f/%.0f MB", bar.c_str(), static_cast<unsigned long long>(files),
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
    int level = lrgb::kPngLevel.byDefault;
    int quality = lrgb::kJpegQuality.byDefault;
    std::string subsampling = lrgb::kJpegSubsampling.byDefault, compression = lrgb::kTiffCompression.byDefault;
    bool quiet = false;
    bool pack = false;
    bool keepStoredOrder = false;  // pack --no-orient
    bool overwrite = false, skipExisting = false;
    lrgb::SizeGuard sizeGuard;
};

// Runs a whole batch on the given threads, counting into the progress it is handed.
using BatchRun = std::function<std::vector<lrgb::ConversionResult>(unsigned threads, lrgb::Progress&)>;
using lrgb::BatchPlan;
using lrgb::InputFate;

int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch);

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

lrgb::BatchRequest requestOf(const ConvertOptions& o) {
    const lrgb::ExistingOutput existing = o.overwrite      ? lrgb::ExistingOutput::overwrite
                                          : o.skipExisting ? lrgb::ExistingOutput::skip
                                                           : lrgb::ExistingOutput::refuse;
    return lrgb::BatchRequest{o.inputs, o.output, o.directory, existing};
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
    const std::string failure = lrgb::makeFolder(lrgb::outputFolder(requestOf(o)));
    if (failure.empty()) return true;
    printTo(stderr, "lrgb: %s\n", failure.c_str());
    return false;
}

// ".png, .bmp, .ppm, .jpg or .tif": the extension each format this build writes is written with.
std::string outputExtensions() {
    std::vector<std::string> extensions;
    for (const lrgb::OutputFormatInfo* info : lrgb::formatsBuilt()) extensions.push_back(std::string(".") + info->extensions[0]);
    return lrgb::listed(extensions);
}

std::vector<std::string> wordsOf(const lrgb::WordOption& option) {
    return std::vector<std::string>(option.words, option.words + option.count);
}

lrgb::WriterOptions writerOptions(const ConvertOptions& o) {
    lrgb::WriterOptions options;
    options.pngLevel = o.level;
    options.jpegQuality = o.quality;
    // Both names were checked when the options were parsed.
    options.jpegSubsampling = lrgb::subsamplingNamed(o.subsampling).value_or(options.jpegSubsampling);
    options.tiffCompression = lrgb::compressionNamed(o.compression).value_or(options.tiffCompression);
    return options;
}

int runConvert(const ConvertOptions& given) {
    ConvertOptions o = given;
    o.inputs = lrgb::pairInputs(given.inputs);
    std::optional<lrgb::ImageFormat> chosen;
    if (!o.to.empty()) chosen = lrgb::formatNamed(o.to);
    if (!outputFitsInputs(o)) return kExitUsage;
    if (o.output == lrgb::kStandardStream) {
        const lrgb::ImageFormat format = chosen.value_or(kDefaultFormat);
        if (!lrgb::streams(format)) {
            printTo(stderr, "lrgb: -o -: %s cannot go to standard output, since its writer goes back into the file; name a file\n",
                    lrgb::displayNameOf(format));
            return kExitUsage;
        }
    } else if (!o.output.empty()) {
        const auto byExtension = lrgb::formatOfPath(o.output);
        if (!byExtension) {
            printTo(stderr, "lrgb: %s: the output's extension must be %s\n", o.output.c_str(), outputExtensions().c_str());
            return kExitUsage;
        }
        if (chosen && *chosen != *byExtension) {
            printTo(stderr, "lrgb: %s: --to %s disagrees with the output's extension\n", o.output.c_str(),
                         o.to.c_str());
            return kExitUsage;
        }
        chosen = byExtension;
    }
    const lrgb::ImageFormat format = chosen.value_or(kDefaultFormat);

    // Each pair is judged once, before the work: one that cannot be converted fails before it
    // claims an output name, and a short or long one is said so before a long progress bar.
    std::vector<reader::PairInspection> pairs;
    std::vector<lrgb::PairVerdict> verdicts;
    std::vector<std::string> unreadable;
    for (const std::string& input : o.inputs) {
        pairs.push_back(reader::inspectPair(input));
        verdicts.push_back(lrgb::judgePair(pairs.back(), o.sizeGuard));
        unreadable.push_back(verdicts.back().refusal);
    }
    const BatchPlan plan = lrgb::planBatch(requestOf(o), unreadable, lrgb::extensionOf(format), format,
                                           [](const std::string& target) { return std::vector<std::string>{target}; },
                                           "the output");
    if (refusesExisting(o, plan) || !makeOutputFolder(o, plan)) return kExitFailed;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        if (plan.jobOf[i] == SIZE_MAX) continue;
        const std::string& input = o.inputs[i];
        const std::optional<std::string>& header = pairs[i].header;
        // Found in the other case than the name L_RGB.dll looks for, which only Windows finds.
        const std::optional<std::string> dllHeader = reader::headerNameFor(input);
        std::error_code missing;
        if (!o.quiet && header && header != dllHeader && !std::filesystem::exists(platform::systemPath(dllHeader.value_or("")), missing))
            printTo(stderr, "lrgb: %s: the header file is %s\n", input.c_str(), header->c_str());
        if (!verdicts[i].warning.empty())
            printTo(stderr, "lrgb: warning: %s: %s\n", input.c_str(), verdicts[i].warning.c_str());
    }
    std::fflush(stderr);
    return runJobs(o, plan, [&](unsigned threads, lrgb::Progress& progress) {
        return lrgb::convertAll(plan.jobs, threads, writerOptions(o), o.sizeGuard, interrupted, progress);
    });
}

// Why each picture cannot be packed, as far as opening it tells (empty when it opens). A pipe is
// left to its job, since its bytes can be read once only, and so is a picture whose opening
// throws (more memory than there is, say): its job says so, with the picture's name.
std::vector<std::string> unreadablePictures(const ConvertOptions& o) {
    std::vector<std::string> reasons(o.inputs.size());
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        std::error_code ignored;
        const std::filesystem::file_type type = std::filesystem::status(platform::systemPath(o.inputs[i]), ignored).type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found) continue;
        try {
            lrgb::openImage(o.inputs[i], reasons[i],
                            lrgb::ReadLimits{o.sizeGuard, nullptr, nullptr, !o.keepStoredOrder});
        } catch (const std::exception&) {
            reasons[i].clear();
        }
    }
    return reasons;
}

int runPack(const ConvertOptions& o) {
    if (!outputFitsInputs(o)) return kExitUsage;
    if (!o.output.empty()) {
        const std::string refusal = files::PairWriter::pixelNameRefusal(o.output);
        if (!refusal.empty()) {
            printTo(stderr, "lrgb: %s: %s\n", o.output.c_str(), refusal.c_str());
            return kExitUsage;
        }
    }
    // Both files of the pair are outputs: x.RGB and x.rgb share the header file x.ipr. A pack
    // job's format goes unused.
    const BatchPlan plan = lrgb::planBatch(
        requestOf(o), unreadablePictures(o), "rgb", kDefaultFormat,
        [](const std::string& target) {
            return std::vector<std::string>{target, reader::headerNameFor(target).value_or(target)};
        },
        "the pair");
    if (refusesExisting(o, plan) || !makeOutputFolder(o, plan)) return kExitFailed;
    return runJobs(o, plan, [&](unsigned threads, lrgb::Progress& progress) {
        return lrgb::packAll(plan.jobs, threads, o.sizeGuard, !o.keepStoredOrder, interrupted, progress);
    });
}

// Runs the jobs of convert or pack, then names each outcome and sums them up.
int runJobs(const ConvertOptions& o, const BatchPlan& plan, const BatchRun& batch) {
    const char* done = o.pack ? "packed" : "converted";
    const unsigned threads = o.jobs > 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    const bool toStandardOutput = o.output == lrgb::kStandardStream;
    lrgb::Progress progress;
    std::vector<lrgb::ConversionResult> results;
    {
        std::optional<ProgressBar> bar;
        if (!o.quiet && stderrIsTerminal()) bar.emplace(progress, plan.jobs.size());
        results = batch(threads, progress);
    }

    std::vector<std::string> failures;
    std::size_t converted = 0, left = 0;
    const std::size_t skipped = plan.count(InputFate::skipped);
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
        const std::string& input = o.inputs[i];
        if (plan.fate[i] == InputFate::skipped) {
            if (!o.quiet) printTo(stdout, "%s: skipped, %s exists\n", input.c_str(), plan.found[i][0].c_str());
            continue;
        }
        const std::size_t job = plan.jobOf[i];
        const lrgb::ConversionResult& r = job == SIZE_MAX ? plan.early[i] : results[job];
        if (!r.warning.empty()) printTo(stderr, "lrgb: warning: %s: %s\n", input.c_str(), r.warning.c_str());
        if (r.converted) {
            ++converted;
            if (!o.quiet && !toStandardOutput) printTo(stdout, "%s -> %s\n", input.c_str(), plan.jobs[job].output.c_str());
        } else if (r.interrupted) {
            ++left;  // said once, in the total
        } else {
            printTo(stderr, "lrgb: %s: %s\n", input.c_str(), r.message.c_str());
            failures.push_back(input + ": " + r.message);
        }
    }
    const bool written = stdoutWritten();
    const std::string skippedText = skipped == 0 ? "" : ", " + std::to_string(skipped) + " skipped (their outputs exist)";
    if (interrupted.load()) {
        printTo(stderr, "lrgb: interrupted: %zu of %zu %s%s, %zu left, %s\n", converted, o.inputs.size(), done,
                skippedText.c_str(), left,
                toStandardOutput ? "standard output holds part of the picture" : "no partial output");
        return interruptedStatus();
    }
    if (!failures.empty()) {
        printTo(stderr, "lrgb: %zu of %zu %s%s; failed:\n", converted, o.inputs.size(), done, skippedText.c_str());
        for (const std::string& f : failures) printTo(stderr, "  %s\n", f.c_str());
        return kExitFailed;
    }
    // The total a person at the terminal would otherwise count; a script has the exit status.
    if (!o.quiet && o.inputs.size() > 1 && stderrIsTerminal())
        printTo(stderr, "lrgb: %zu of %zu %s%s\n", converted, o.inputs.size(), done, skippedText.c_str());
    return written ? 0 : kExitFailed;
}

// Levenshtein's distance: the fewest letters put in, taken out or changed to make one word the other.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The word where a subcommand goes, before the parser sees it: "help [SUBCOMMAND]" prints the
// help, and a word that is no subcommand is named, with the nearest one when it is a slip of a
// letter or two. Nothing (the parser's turn) for a subcommand, or no word at all.
std::optional<int> commandWordStatus(CLI::App& app, int argc, char** argv) {
    const auto isWord = [](const char* arg) { return arg[0] != '-'; };
    const char* const* word = std::find_if(argv + 1, argv + argc, isWord);
    if (word == argv + argc) return std::nullopt;
    std::string name = *word;
    const bool help = name == "help";
    if (help) {
        const char* const* topic = std::find_if(word + 1, static_cast<const char* const*>(argv + argc), isWord);
        if (topic == argv + argc) {
            writeText(stdout, app.help());
            return stdoutWritten() ? 0 : kExitFailed;
        }
        name = *topic;
    }
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        if (!help) return std::nullopt;
        try {
            app.parse(std::vector<std::string>{"--help", name});  // CLI11 takes them last first
        } catch (const CLI::ParseError& e) {
            return app.exit(e);
        }
        return kExitFailed;  // not reached: --help always throws
    }
    std::string nearest, all;
    std::size_t nearestDistance = 3;  // farther than two letters is no slip
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::size_t distance = editDistance(name, names[i]);
        if (distance < nearestDistance) nearestDistance = distance, nearest = names[i];
        all += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    if (nearest.empty())
        printTo(stderr, "lrgb: unknown command '%s'; the commands are %s\n", name.c_str(), all.c_str());
    else
        printTo(stderr, "lrgb: unknown command '%s'; did you mean '%s'?\n", name.c_str(), nearest.c_str());
    return kExitUsage;
}

// CLI11's own numeric checks say "not in range" of a word that is no number at all.
CLI::Validator wholeNumber() {
    return CLI::Validator(
        [](std::string& text) {
            const bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            });
            return digits ? std::string() : "'" + text + "' is not a number";
        },
        "NUMBER");
}

#if defined(_WIN32)
// Windows hands programs their wildcards unexpanded: a `*` or `?` in an input's last component
// is matched here, against files only (not folders), in name order, ignoring case. A pattern
// that matches nothing is an error, and nothing is done.
bool expandPatterns(std::vector<std::string>& inputs) {
    std::vector<std::string> expanded;
    for (const std::string& input : inputs) {
        const std::size_t nameStart = platform::fileNameStart(input);
        if (input.find_first_of("*?", nameStart) == std::string::npos) {
            expanded.push_back(input);
            continue;
        }
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(platform::widePath(input).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.emplace_back(found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        if (names.empty()) {
            printTo(stderr, "lrgb: no file matches %s\n", input.c_str());
            return false;
        }
        std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
            const int order = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                   static_cast<int>(b.size()), TRUE);
            return order == CSTR_EQUAL ? a < b : order == CSTR_LESS_THAN;
        });
        for (const std::wstring& name : names) expanded.push_back(input.substr(0, nameStart) + platform::utf8Text(name));
    }
    inputs = std::move(expanded);
    return true;
}
#endif

#if defined(_WIN32)
#define LRGB_PICTURE_FORMATS "PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "jpg"
#elif LRGB_HAVE_PNG && LRGB_HAVE_JPEG && LRGB_HAVE_TIFF
#define LRGB_PICTURE_FORMATS "PNG, JPEG, TIFF, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "png"
#elif LRGB_HAVE_PNG
#define LRGB_PICTURE_FORMATS "PNG, BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "png"
#else
#define LRGB_PICTURE_FORMATS "BMP or PPM/PGM/PBM"
#define LRGB_PICTURE_EXAMPLE "bmp"
#endif

// No output replaces an existing file unless one of these asks.
void addExistingFlags(CLI::App& command, ConvertOptions& o) {
    CLI::Option* overwrite =
        command.add_flag("--overwrite", o.overwrite, "Replace outputs that exist (never an input), each only once it is complete");
    command.add_flag("--skip-existing", o.skipExisting, "Leave outputs that exist as they are, and go on with the rest")
        ->excludes(overwrite);
}

int runCommand(int argc, char** argv) {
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
               "  lrgb convert scan.rgb --to jpg --quality 85\n"
               "                                      scan.jpg, at quality 85 (default 90) and 4:2:0\n"
               "  lrgb convert scans/*.rgb -d png/ -j 4\n"
               "                                      a folder of pairs into png/, four at a time\n"
               "  lrgb pack photo." LRGB_PICTURE_EXAMPLE "                 makes the pair photo.rgb and photo.ipr beside it\n"
               "No output replaces a file that exists: --overwrite replaces it, --skip-existing leaves it (and\n"
               "resumes a batch that was stopped).\n"
               "Exit status: 0 when every pair is ok (info), converted (convert) or made (pack), 1 otherwise,\n"
               "2 for bad usage, 130 when interrupted (Ctrl-C), 143 when terminated (SIGTERM).\n"
               "lrgb help [COMMAND] shows this help, or a command's.");

    bool json = false;
    std::vector<std::string> infoInputs;
    CLI::App* info = app.add_subcommand("info", "Show each pair's header, size and pixel file, with a verdict");
    info->add_option("FILE.rgb", infoInputs, "Pixel files; each one's header is NAME.ipr beside it")->required();
    info->add_flag("--json", json, "One JSON object per pair, one per line");

    ConvertOptions convert;
    CLI::App* conv = app.add_subcommand("convert", "Convert pairs to PNG, BMP, PPM, JPEG or TIFF, as the host would show them");
    conv->add_option("FILE.rgb", convert.inputs, "Pixel files to convert")->required();
    conv->add_option("-o,--output", convert.output,
                     "Output file (one input only), its folder created when missing; its extension gives the format; "
                     "- for standard output (PNG, BMP, PPM or JPEG, by --to)");
    conv->add_option("-d,--dir", convert.directory, "Folder for the outputs, created when missing (default: beside each input)");
    conv->add_option("--to", convert.to, "Output format when no -o is given (default: " LRGB_DEFAULT_FORMAT ")")
        ->check(CLI::IsMember(lrgb::outputFormatNames(), CLI::ignore_case));
    conv->add_option("-j,--jobs", convert.jobs,
                     "Threads in all, shared by the files and the parts of each PNG, JPEG or TIFF (default: the number of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(1u, 1024u));
    const lrgb::NumberOption &level = lrgb::kPngLevel, &quality = lrgb::kJpegQuality;
    conv->add_option("--level", convert.level,
                     "PNG compression level, " + std::to_string(level.low) + " (stored) to " + std::to_string(level.high) +
                         " (smallest); default " + std::to_string(level.byDefault) + ", fast")
        ->check(wholeNumber())
        ->check(CLI::Range(level.low, level.high));
    conv->add_option("--quality", convert.quality,
                     "JPEG quality, " + std::to_string(quality.low) + " (smallest) to " + std::to_string(quality.high) +
                         " (best); default " + std::to_string(quality.byDefault))
        ->check(wholeNumber())
        ->check(CLI::Range(quality.low, quality.high));
    conv->add_option("--subsampling", convert.subsampling,
                     "JPEG colour resolution: 420 (half each way, default), 422 (half across) or 444 (full)")
        ->check(CLI::IsMember(wordsOf(lrgb::kJpegSubsampling)));
    conv->add_option("--compression", convert.compression,
                     "TIFF compression, " + lrgb::listed(wordsOf(lrgb::kTiffCompression)) + "; default " +
                         lrgb::kTiffCompression.byDefault)
        ->check(CLI::IsMember(wordsOf(lrgb::kTiffCompression), CLI::ignore_case));
    conv->add_flag("-q,--quiet", convert.quiet, "No progress bar and no line per converted file");
    addExistingFlags(*conv, convert);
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
                 "deflates with zlib at every level. With -j 1, level 1 runs at about 380 MB/s.\n"
                 "JPEG (Linux): baseline, libjpeg-turbo, the standard Huffman tables, written in bands of whole\n"
                 "MCU rows on every thread and joined with restart markers: any -j gives the same file. At most\n"
                 "65500 pixels a side. Quality 90, 4:2:0, on the same photograph: 3.5 GB/s with 15 threads,\n"
                 "about 970 MB/s with -j 1, the size of vips' and cjpeg's output at the same settings."
#if defined(_WIN32)
                 "\nJPEG and TIFF in lrgb.exe are written by Windows' own encoders (WIC), one file on one thread\n"
                 "each: --subsampling is honoured from Windows 8 on (before, always 4:2:0); TIFF deflate has no\n"
                 "predictor, and a TIFF cannot pass 4 GiB (no BigTIFF)."
#else
                 "\nTIFF (Linux): 8-bit RGB strips of 512 KiB, the same bytes for any -j; deflate (level 7 of\n"
                 "libdeflate) and LZW (lrgb's own) after the horizontal predictor; BigTIFF when the file could\n"
                 "pass 4 GiB."
#endif
                 );

    ConvertOptions packing;
    packing.pack = true;
    CLI::App* pack = app.add_subcommand("pack", "Make pairs from " LRGB_PICTURE_FORMATS " pictures, in 8-bit RGB");
    pack->add_option("IMAGE", packing.inputs, "Pictures; the format is told by their contents")->required();
    pack->add_option("-o,--output", packing.output,
                     "The pair's pixel file, NAME.rgb (one input only), its folder created when missing");
    pack->add_option("-d,--dir", packing.directory,
                     "Folder for the pairs, created when missing (default: beside each input)");
    pack->add_option("-j,--jobs", packing.jobs, "Pictures packed at once (default: the number of cores)")
        ->check(wholeNumber())
        ->check(CLI::Range(1u, 1024u));
    pack->add_flag("-q,--quiet", packing.quiet, "No progress bar and no line per pair made");
    addExistingFlags(*pack, packing);
    pack->add_flag(lrgb::SizeGuard::kOption, packing.sizeGuard.allowLarge,
                   "Make a pair even when it is over 1000 times the picture's file and over 1 GB");
    pack->add_flag("--no-orient", packing.keepStoredOrder,
                   "Keep a photograph's rows in the order stored, not turned upright by its EXIF orientation");
#if defined(_WIN32)
    pack->footer("PNG, JPEG, TIFF and GIF are decoded by Windows (WIC): a GIF's or TIFF's first image, said so\n"
                 "when there are more. What a decoder holds while it reads (a progressive JPEG or an interlaced\n"
                 "PNG whole, for one) is Windows' own; lrgb.exe takes the rows in bands of 256 KiB. A JPEG\n"
                 "turned upright by its EXIF orientation (upside down or a quarter turn) is held whole.");
#elif LRGB_HAVE_PNG && LRGB_HAVE_JPEG
    pack->footer("Memory: about a row of the picture, but where a format delivers no row before the whole image:\n"
                 "an interlaced PNG is held whole at its own depth, a progressive JPEG as libjpeg's coefficients\n"
                 "(twice the pair's bytes at 4:4:4, as many at 4:2:0), and a photograph whose EXIF orientation\n"
                 "is upside down or a quarter turn is held whole to be turned (not with --no-orient). All the\n"
                 "jobs of a run share one budget of a quarter of the machine's memory; a job waits its turn.");
#endif

    if (const std::optional<int> status = commandWordStatus(app, argc, argv)) return *status;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }
#if defined(_WIN32)
    for (std::vector<std::string>* inputs : {&infoInputs, &convert.inputs, &packing.inputs})
        if (!expandPatterns(*inputs)) return kExitFailed;
#endif
    const char* task = info->parsed() ? "check the pairs" : pack->parsed() ? "pack the pictures" : "convert the pairs";
    try {
        if (info->parsed()) return runInfo(infoInputs, json);
        if (pack->parsed()) return runPack(packing);
        return runConvert(convert);
    } catch (const std::bad_alloc&) {
        printTo(stderr, "lrgb: not enough memory to %s\n", task);
        return kExitFailed;
    } catch (const std::exception& e) {
        printTo(stderr, "lrgb: %s\n", e.what());
        return kExitFailed;
    }
}
}  // namespace

#if defined(_WIN32)
// The arguments as UTF-16 (built with -municode), so every name the shell shows arrives whole;
// the rest of the program holds them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(platform::utf8Text(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return runCommand(argc, pointers.data());
}
#else
int main(int argc, char** argv) { return runCommand(argc, argv); }
#endif

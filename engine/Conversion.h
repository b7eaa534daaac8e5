// engine/: for every front end (the command line, Python, the page's report); uses all the libraries below it.
// The driver of a run: jobs that each turn one input into one output, on one thread budget,
// with a shared byte count for the progress display; a failed job does not stop the others.
#pragma once

#include "Resize.h"
#include "pictures/ImageWriters.h"
#include "runtime/Failure.h"
#include "runtime/SizeGuard.h"
#include "runtime/Workers.h"
#include "reader/PairInspection.h"

#include <atomic>
#if !defined(_WIN32)
#include <csignal>
#endif
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// The threads a run may be given (-j, threads=); its default, 0, is every core. 1024 is far
// beyond any machine's cores and still a number of threads every system starts.
inline constexpr layouts::NumberOption kThreadsOption{"threads", 1, 1024, 0};

struct ConversionJob {
    std::string input;
    std::string output;
    layouts::ImageFormat format;
    writer::Existing existing = writer::Existing::keep;  // whether the output may replace a file at its name
    // convert: the pair's inspection when the caller has made it, so that a pair is looked at
    // once per run; made by the job when missing.
    std::optional<reader::PairInspection> pair;
};

struct ConversionResult {
    bool converted = false;
    runtime::Failure failure;  // why not converted: interrupted when the run was cancelled before or during it
    // What the job learnt only as it read (pack: run-length data that ends the image early);
    // what is known before the work is said before it, by the caller.
    std::string warning;

    bool interrupted() const { return failure.is(runtime::Fault::interrupted); }
};

// What a pair's inspection says before any work: why it is not converted, or what the user
// should hear before the work starts (a short pixel file converts, black past its end; a long
// one converts without the bytes beyond the image). A resize whose output the guard refuses,
// against the bytes the pixel file holds, is refused too.
struct PairVerdict {
    runtime::Failure refusal;  // none when the pair converts
    std::string warning;
};
PairVerdict judgePair(const reader::PairInspection& pair, const runtime::SizeGuard& guard,
                      const ResizeRequest& resize = {});
// The code of a refusal for a pair that does not decode: a header that says no size is damaged,
// a picture unsupported, a file not there an I/O failure, a name that names no pair refused.
runtime::Fault pairFault(reader::PairStatus status);

// Input bytes handled so far, across all jobs, for a progress display.
struct Progress {
    std::atomic<std::uint64_t> bytesDone{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    std::atomic<std::uint32_t> filesDone{0};
    // Outputs being put in place (renamed to their names) at this moment: a front end that must
    // end the program at once waits until none is, or a pair could be left half old, half new.
    std::atomic<int> placing{0};
};

// Marks an output being placed for Progress::placing, with the signals that end a program held
// off this thread meanwhile, so that a handler runs on another thread and can wait for it.
class Placing {
public:
    explicit Placing(std::atomic<int>& placing);
    ~Placing();
    Placing(const Placing&) = delete;
    Placing& operator=(const Placing&) = delete;

private:
    std::atomic<int>& placing_;
#if !defined(_WIN32)
    sigset_t held_;
#endif
};

// Runs job(i, workers) for every i below `count` on `threads` threads in all, jobs and their
// pieces together, in the order of i: the pieces of earlier jobs go first, and only a few jobs
// are begun ahead of the oldest unfinished one, so that a cancelled run has finished as many
// whole files as it could. A job that throws fails with the exception's text.
std::vector<ConversionResult> runAll(std::size_t count, unsigned threads, const std::atomic<bool>& cancelled,
                                     Progress& progress,
                                     const std::function<ConversionResult(std::size_t, runtime::Workers&)>& job);
// The same on `workers`, whose slots (with their scratch buffers) outlive the run: a front end
// that runs batch after batch makes them once. One run at a time on them.
std::vector<ConversionResult> runAll(std::size_t count, runtime::Workers& workers, const std::atomic<bool>& cancelled,
                                     Progress& progress,
                                     const std::function<ConversionResult(std::size_t, runtime::Workers&)>& job);
// The slots a run on `threads` threads wants for `count` files.
unsigned slotsFor(std::size_t count, unsigned threads);

// Why an ICC profile cannot be embedded (layouts::icc::refusal), as a failure: too large, or
// damaged (a file that is no RGB profile); none when it can.
runtime::Failure iccProfileFailure(const std::uint8_t* bytes, std::size_t size);
// Reads the ICC profile file that --icc and icc= name, whole, and checks it so. No failure when
// `profile` holds it; else why not (an I/O failure, or as above), to follow the file's name.
runtime::Failure readIccProfile(const std::string& path, std::vector<std::uint8_t>& profile);

// Converts a pair judgePair lets through; its warning is the caller's to give, before the work.
// Resized as `resize` asks: its rows are then made on `workers` as the writer takes them. A writer
// that holds the whole picture (WebP) takes it from `memory`, the run's, when given.
ConversionResult convertPair(const ConversionJob& job, const pictures::WriterOptions& options,
                             const runtime::SizeGuard& guard, runtime::Workers& workers,
                             const std::atomic<bool>& cancelled, Progress& progress, const ResizeRequest& resize = {},
                             runtime::MemoryBudget* memory = nullptr);

// Every job through convertPair, sharing one memory budget; first adds the bytes its writers
// will count to progress.bytesTotal: the pixel bytes, or a resized output's.
std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                         const pictures::WriterOptions& options, const runtime::SizeGuard& guard,
                                         const std::atomic<bool>& cancelled, Progress& progress,
                                         const ResizeRequest& resize = {});
// The same on `workers` and `memory`, kept by the caller from one batch to the next.
std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, runtime::Workers& workers,
                                         runtime::MemoryBudget& memory, const pictures::WriterOptions& options,
                                         const runtime::SizeGuard& guard, const std::atomic<bool>& cancelled,
                                         Progress& progress, const ResizeRequest& resize = {});

}  // namespace engine

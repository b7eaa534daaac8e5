/*
 * Carries out the planned conversions and reports each as a value, so one bad file does not stop
 * the rest. convertAll first adds up the bytes to be written, then runAll hands each job to
 * convertPair on one pool of workers. convertPair inspects the pair, has judgePair rule on it,
 * resamples when the size changes, writes the picture and commits it under a Placing. The jobs
 * share the cancelled flag, the Progress counters and the memory budget, while each result has a
 * slot of its own.
 */
#include "Conversion.h"

#include "Resampler.h"
#include "layouts/IccProfile.h"
#include "pictures/SourceRows.h"
#include "platform/Platform.h"
#include "reader/PairInspection.h"
#include "runtime/SizeGuard.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

namespace engine {

namespace {

// The pixel bytes of an image of `size`: what its writer counts as done.
std::uint64_t outputBytes(reader::ImageSize size) {
    // Widened before multiplying: 50,000 x 50,000 pixels make 7,500,000,000 bytes, more than 32
    // bits can hold.
    return static_cast<std::uint64_t>(size.width) * 3 * static_cast<std::uint64_t>(size.height);
}

}  // namespace

// Marks, for as long as it lives, that an output is being placed. The signals are held before the
// count goes up: a second signal's handler waits for the count to reach zero, and on this very
// thread it would be waiting for itself. The mask belongs to this thread alone, so other threads
// can still take the signal.
Placing::Placing(std::atomic<int>& placing) : placing_(placing) {
#if !defined(_WIN32)
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &held_);
#endif
    placing_.fetch_add(1);
}

Placing::~Placing() {
    // The count falls before the mask is restored, the reverse of the constructor, so a signal
    // delivered by that call does not find this thread's own output still counted.
    placing_.fetch_sub(1);
#if !defined(_WIN32)
    // A signal that came meanwhile is taken now, with nothing left being placed here.
    pthread_sigmask(SIG_SETMASK, &held_, nullptr);
#endif
}

unsigned slotsFor(std::size_t count, unsigned threads) {
    // Zero threads count as one. With 8 threads, a single file gets 10 slots and a batch 18.
    threads = std::max(1u, threads);
    // A few slots beyond the threads keep every thread busy while the oldest piece of a file
    // is still being written out. A batch has as many again: its files go in order, so the
    // earliest holds most slots, and the later ones need their own to keep the threads busy
    // while it writes its pieces out (measured: 240 files of 6 MB, a third slower without).
    return (count > 1 ? 2 * threads : threads) + 2;
}

std::vector<ConversionResult> runAll(std::size_t count, unsigned threads, const std::atomic<bool>& cancelled,
                                     Progress& progress,
                                     const std::function<ConversionResult(std::size_t, runtime::Workers&)>& job) {
    // This pool lasts for one run; the overload below takes a pool that the caller keeps.
    runtime::Workers workers(std::max(1u, threads), slotsFor(count, threads));
    return runAll(count, workers, cancelled, progress, job);
}

std::vector<ConversionResult> runAll(std::size_t count, runtime::Workers& workers, const std::atomic<bool>& cancelled,
                                     Progress& progress,
                                     const std::function<ConversionResult(std::size_t, runtime::Workers&)>& job) {
    // Sized before the jobs start and not resized after, so each job can write its own element
    // without a lock.
    std::vector<ConversionResult> results(count);
    workers.runJobs(count, [&](std::size_t i) {
        // Jobs not yet begun when the cancellation comes are still visited, so each input ends
        // with a result and counts in filesDone.
        if (cancelled.load()) {
            results[i].failure = runtime::Failure::interrupted();
        } else {
            try {
                // An exception costs this file only. bad_alloc derives from std::exception, so its
                // handler has to come first to give its own message.
                results[i] = job(i, workers);
            } catch (const std::bad_alloc&) {
                results[i] = ConversionResult{};
                results[i].failure = {runtime::Fault::noMemory, "not enough memory for this file"};
            } catch (const std::exception& e) {
                results[i] = ConversionResult{};
                results[i].failure = {runtime::Fault::io, e.what()};
            }
            // A job the cancellation cut short counts as interrupted, whatever it met on the way.
            if (!results[i].converted && cancelled.load()) results[i].failure = runtime::Failure::interrupted();
        }
        progress.filesDone.fetch_add(1);
    });
    return results;
}

// Short and long files give no fault, as they can still be converted; judgePair decides about
// those. With no default label, a compiler that checks switches over enums can point out a status
// that was left out.
runtime::Fault pairFault(reader::PairStatus status) {
    switch (status) {
    case reader::PairStatus::headerInvalid:
    case reader::PairStatus::sizeInvalid: return runtime::Fault::damaged;
    case reader::PairStatus::picture: return runtime::Fault::unsupported;
    case reader::PairStatus::empty: return runtime::Fault::cutShort;
    case reader::PairStatus::headerMissing:
    case reader::PairStatus::pixelsMissing: return runtime::Fault::io;
    case reader::PairStatus::pathInvalid: return runtime::Fault::refused;
    case reader::PairStatus::ok:
    case reader::PairStatus::shortFile:
    case reader::PairStatus::longFile: break;
    }
    return runtime::Fault::none;
}

// Rules on a pair from its inspection, without opening a file. The size guard may be asked twice:
// for a short file, about the image its header promises, and for a resize, about the image to be
// made.
PairVerdict judgePair(const reader::PairInspection& pair, const runtime::SizeGuard& guard,
                      const ResizeRequest& resize) {
    PairVerdict verdict;
    if (!pair.decodable()) {
        verdict.refusal = {pairFault(pair.status), pair.message};
    } else if (pair.status == reader::PairStatus::shortFile) {
        // The guard weighs what the file holds against what it would become: 300 bytes under a
        // header that calls for 30,000 are put to it as those two numbers.
        const std::string refusal = guard.refusal(*pair.actualBytes, *pair.expectedBytes);
        if (!refusal.empty()) verdict.refusal = {runtime::Fault::tooLarge, refusal};
        if (!verdict.refusal) verdict.warning = pair.message;
    } else if (pair.status == reader::PairStatus::longFile) {
        verdict.warning = pair.message;
    }
    // Width and height are read only for a decodable pair, since the optionals may be empty for
    // the others.
    const reader::ImageSize size =
        pair.decodable() ? resizedSize(resize, {*pair.width, *pair.height}) : reader::ImageSize{};
    if (!verdict.refusal && pair.decodable() && (size.width != *pair.width || size.height != *pair.height)) {
        // Bytes beyond the image do not count as held. A full 100 x 100 picture enlarged to 1000 x
        // 1000 is put to the guard as 30,000 bytes against 3,000,000.
        const std::string refusal =
            guard.refusal(std::min(pair.actualBytes.value_or(0), pair.expectedBytes.value_or(0)), outputBytes(size));
        if (!refusal.empty())
            verdict.refusal = {runtime::Fault::tooLarge, "resized to " + std::to_string(size.width) + " x " +
                                                             std::to_string(size.height) + ", " + refusal};
    }
    return verdict;
}

namespace {

// A pixel file that another program cut short while it was read gave black rows past the cut:
// the conversion must fail, not pass for complete. `held` is what the file held, as far as the
// image goes, when its pair was inspected.
runtime::Failure changedMeanwhile(const std::string& pixelPath, std::uint64_t held) {
    std::error_code unknown;
    const std::uintmax_t now = std::filesystem::file_size(platform::systemPath(pixelPath), unknown);
    // Only a loss matters: a file that grew still has the bytes that were read. A file already
    // short at inspection passes too, because `held` is its own size then and not the image's.
    if (!unknown && now >= held) return {};
    const std::string size = unknown ? "it is gone" : "it holds " + runtime::sizeText(now) + " now";
    return {runtime::Fault::io, "the pixel file changed while being read: " + size + ", of " + runtime::sizeText(held) +
                                    " when the conversion began"};
}

}  // namespace

namespace {

// An empty refusal means the profile was accepted. Otherwise the size alone chooses the fault:
// above kMaxBytes it is too large, at or below it damaged.
runtime::Failure iccFailure(std::uint64_t size, std::string refusal) {
    if (refusal.empty()) return {};
    return {size > layouts::icc::kMaxBytes ? runtime::Fault::tooLarge : runtime::Fault::damaged, std::move(refusal)};
}

}  // namespace

runtime::Failure iccProfileFailure(const std::uint8_t* bytes, std::size_t size) {
    return iccFailure(size, layouts::icc::refusal(bytes, size));
}

// Whatever the caller's vector held is dropped at once, and after a failure it is empty, so a
// refused profile cannot be used by mistake.
runtime::Failure readIccProfile(const std::string& path, std::vector<std::uint8_t>& profile) {
    profile.clear();
    const std::filesystem::path file = platform::systemPath(path);
    std::error_code failed;
    const std::filesystem::file_status status = std::filesystem::status(file, failed);
    if (failed) return {runtime::Fault::io, failed.message()};
    // A pipe or a device has no size to judge beforehand, and reading one could wait without end.
    if (!std::filesystem::is_regular_file(status)) return {runtime::Fault::io, "not a file"};
    const std::uintmax_t size = std::filesystem::file_size(file, failed);
    if (failed) return {runtime::Fault::io, failed.message()};
    // Refused by its size before it is read: a file of any size may be named.
    if (runtime::Failure bySize = iccFailure(size, layouts::icc::sizeRefusal(size))) return bySize;
    profile.resize(static_cast<std::size_t>(size));
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(profile.data()), static_cast<std::streamsize>(profile.size()));
    // Fewer bytes than expected make the read fail, and a byte after the last means the file grew
    // since its size was taken. Both are refused, since the profile would not be whole.
    if (!in || in.peek() != std::ifstream::traits_type::eof()) {
        profile.clear();
        return {runtime::Fault::io, "cannot read it whole"};
    }
    runtime::Failure refused = iccProfileFailure(profile.data(), profile.size());
    if (refused) profile.clear();
    return refused;
}

// `converted` becomes true only once the output is committed; each other way out leaves a failure
// in the result. The output is opened after the pair and the resampler have passed, so a refused
// pair never gets that far.
ConversionResult convertPair(const ConversionJob& job, const pictures::WriterOptions& options,
                             const runtime::SizeGuard& guard, runtime::Workers& workers,
                             const std::atomic<bool>& cancelled, Progress& progress, const ResizeRequest& resize,
                             runtime::MemoryBudget* memory) {
    ConversionResult result;
    // planBatch leaves the inspection out of its jobs. convertAll then makes one for its totals
    // and this makes another, so the ruling rests on the file as it is now.
    const reader::PairInspection pair = job.pair ? *job.pair : reader::inspectPair(job.input);
    result.failure = judgePair(pair, guard, resize).refusal;
    if (result.failure) return result;
    const reader::ImageSize source{*pair.width, *pair.height};
    const reader::ImageSize size = resizedSize(resize, source);
    // Declared before `image`, which keeps a pointer to it, and left empty when the size stays the
    // same; the writer then gets a null pointer.
    std::optional<Resampler> resized;
    if (size.width != source.width || size.height != source.height) {
        resized.emplace(job.input, source, size, resize.linear, resize.reducingGap, workers);
        if (!resized->opened()) {
            result.failure = pictures::unopenedPixels(job.input, resized->openError());
            return result;
        }
    }

    writer::OutputFile out(job.output, job.existing);
    if (!out.ok()) {
        result.failure = pictures::outputFailure(out);
        return result;
    }
    // The width and height are those of the output, after resizing, while the byte count is of the
    // source file, for the check after writing.
    const pictures::SourceImage image{job.input, size.width, size.height,
                                      std::min(pair.actualBytes.value_or(0), pair.expectedBytes.value_or(0)),
                                      resized ? &*resized : nullptr};
    if (!pictures::writeImage(job.format, {image, options, out, workers, cancelled, progress.bytesDone, memory},
                              result.failure)) {
        // A cancelled write may report some other failure first; the interruption is the true
        // reason and replaces it.
        if (cancelled.load()) result.failure = runtime::Failure::interrupted();
    } else if (cancelled.load()) {
        // A picture written in full is still not placed once the run was cancelled.
        result.failure = runtime::Failure::interrupted();
    } else if (runtime::Failure changed = changedMeanwhile(job.input, image.bytesInFile)) {
        // Asked after the last read and before the commit, so a picture with rows missing from its
        // source does not take the output's name.
        result.failure = std::move(changed);
    } else {
        // Made just before the commit and gone right after it, so signals are held for the placing
        // and not for the long write.
        const Placing placing(progress.placing);
        if (out.commit()) {
            result.converted = true;
        } else {
            result.failure = pictures::outputFailure(out);
        }
    }
    return result;
}

std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                         const pictures::WriterOptions& options, const runtime::SizeGuard& guard,
                                         const std::atomic<bool>& cancelled, Progress& progress,
                                         const ResizeRequest& resize) {
    // Parallel jobs that each hold a whole picture must fit in the machine together.
    runtime::MemoryBudget memory(runtime::MemoryBudget::defaultBytes());
    // Declared after the budget, so the pool is destroyed first and no worker can outlive the
    // budget its jobs use.
    runtime::Workers workers(std::max(1u, threads), slotsFor(jobs.size(), threads));
    return convertAll(jobs, workers, memory, options, guard, cancelled, progress, resize);
}

// For a caller that keeps its own pool and budget; both must last until this returns, as the jobs
// hold references to them.
std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, runtime::Workers& workers,
                                         runtime::MemoryBudget& memory, const pictures::WriterOptions& options,
                                         const runtime::SizeGuard& guard, const std::atomic<bool>& cancelled,
                                         Progress& progress, const ResizeRequest& resize) {
    // The whole run's size up front, so the progress display counts bytes across every file.
    for (const ConversionJob& job : jobs) {
        // Counted at the output's size: a 100 x 100 pair resized to 50 x 50 adds 7,500 bytes. An
        // undecodable pair adds nothing, while one that judgePair later refuses for its size has
        // already been counted.
        const reader::PairInspection pair = job.pair ? *job.pair : reader::inspectPair(job.input);
        if (pair.decodable())
            progress.bytesTotal.fetch_add(outputBytes(resizedSize(resize, {*pair.width, *pair.height})));
    }
    // The jobs run on the same pool that their pieces use, which runAll passes back as `on`.
    return runAll(jobs.size(), workers, cancelled, progress, [&](std::size_t i, runtime::Workers& on) {
        return convertPair(jobs[i], options, guard, on, cancelled, progress, resize, &memory);
    });
}

}  // namespace engine

/*
 * Turns pairs into picture files, one job at a time or several in parallel. convertPair inspects a
 * pair, opens the output, and has the decoder push rows through WritingConsumer into an
 * ImageWriter; the output is committed once the writer has finished. convertAll shares the jobs
 * among threads, with one cancel flag and one set of progress counters common to them all.
 */
#include "Conversion.h"

#include "reader/PairInspection.h"
#include "reader/RowDecoder.h"

#include <algorithm>
#include <thread>

namespace lrgb {

namespace {

class WritingConsumer final : public reader::RowConsumer {
public:
    WritingConsumer(ImageWriter& writer, const std::atomic<bool>& cancelled, Progress& progress)
        : writer_(writer), cancelled_(cancelled), progress_(progress) {}
    bool takeRow(std::int32_t, std::int32_t, std::uint8_t* pixels) override {
        // Polled once per row, so an interrupt takes effect within a row; relaxed order is enough
        // because the flag publishes no other data.
        if (cancelled_.load(std::memory_order_relaxed)) return stop();
        if (!writer_.writeRow(pixels)) return stop();
        progress_.rowsDone.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    bool stopped = false;

private:
    bool stop() {
        stopped = true;
        return false;
    }
    ImageWriter& writer_;
    const std::atomic<bool>& cancelled_;
    Progress& progress_;
};

}  // namespace

ConversionResult convertPair(const ConversionJob& job, const WriterOptions& options,
                             const std::atomic<bool>& cancelled, Progress& progress) {
    ConversionResult result;
    const reader::PairInspection pair = reader::inspectPair(job.input);
    // Width and height are dereferenced below without a test, so this check has to come first.
    if (!pair.decodable()) {
        result.message = pair.message;
        return result;
    }
    if (pair.status == reader::PairStatus::shortFile) result.warning = pair.message;

    files::OutputFile out(job.output);
    if (!out.ok()) {
        result.message = out.error();
        return result;
    }
    std::string why;
    // The writer keeps a reference to out, so it is declared after it and destroyed before it.
    const auto writer = makeWriter(job.format, out, *pair.width, *pair.height, options, why);
    if (!writer) {
        result.message = why;
        return result;
    }
    // Added once the output and writer exist, so pairs that fail earlier do not swell the total.
    progress.rowsTotal.fetch_add(static_cast<std::uint64_t>(*pair.height), std::memory_order_relaxed);
    WritingConsumer rows(*writer, cancelled, progress);
    const reader::DecodeStatus status = reader::decodePixelFile(job.input.c_str(), *pair.width, *pair.height, rows);
    if (status != reader::DecodeStatus::delivered) {
        result.message = reader::describe(status);
    } else if (cancelled.load()) {
        // Tested before rows.stopped, which a cancel also sets: the writer would have no error to
        // report.
        result.message = "interrupted";
    } else if (rows.stopped || !writer->finish() || !out.commit()) {
        // The order matters: finish() writes what closes the format, and commit() runs only if
        // that succeeded.
        result.message = !writer->error().empty() ? writer->error() : out.error();
    } else {
        result.converted = true;
    }
    return result;
}

std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                         const WriterOptions& options, const std::atomic<bool>& cancelled,
                                         Progress& progress) {
    // Sized up front: each thread fills the slot of the index it claimed, so results need no lock
    // and keep the order of the jobs.
    std::vector<ConversionResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            // Remaining jobs are still claimed after a cancel, so each gets a message, but they
            // are not counted in filesDone.
            if (cancelled.load()) {
                results[i].message = "interrupted";
                continue;
            }
            try {
                results[i] = jobs[i].run ? jobs[i].run(jobs[i], cancelled, progress)
                                         : convertPair(jobs[i], options, cancelled, progress);
            } catch (const std::exception& e) {
                results[i].message = e.what();
            }
            progress.filesDone.fetch_add(1);
        }
    };
    // The calling thread works too: 3 jobs with 8 threads asked gives 3, two in the pool plus this
    // one. No jobs, or 0 threads, gives 1.
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(jobs.size())));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return results;
}

}  // namespace lrgb

/*
 * Turns ordinary pictures into pairs, one row at a time: packAll hands each job to packImage
 * through runAll, and packImage moves rows from an image reader to a pair writer through a single
 * row buffer. Each early return carries a failure and leaves the pair uncommitted; only a
 * successful commit leads to converted being set. The jobs share the memory budget, the cancel
 * flag and the progress counters.
 */
#include "Packing.h"

#include "pictures/ImageReader.h"
#include "writer/PairWriter.h"

#include <vector>

namespace engine {

runtime::Failure pairFailure(const writer::PairWriter& pair) {
    return {pair.refused() || pair.collided() ? runtime::Fault::refused : runtime::Fault::io, pair.error()};
}

pictures::ReadLimits readLimitsFor(const PackSettings& settings, const runtime::SizeGuard& guard,
                                   runtime::MemoryBudget* memory, const std::atomic<bool>* cancelled) {
    // The fourth value is the setting negated: turning by the stored orientation is on unless
    // keepStoredOrder is set.
    pictures::ReadLimits limits{guard, memory, cancelled, !settings.keepStoredOrder};
    limits.keepValues = settings.keepValues;
    limits.background = settings.background;
    return limits;
}

ConversionResult packImage(const ConversionJob& job, const runtime::SizeGuard& guard, const PackSettings& settings,
                           runtime::MemoryBudget& memory, const std::atomic<bool>& cancelled, Progress& progress) {
    ConversionResult result;
    // The guard is applied as the picture opens, before any buffer its size calls for.
    const std::unique_ptr<pictures::ImageReader> image =
        pictures::openImage(job.input, result.failure, readLimitsFor(settings, guard, &memory, &cancelled));
    if (!image) return result;
    // The image is opened first: a file that is no picture leaves no temporary files behind.
    writer::PairWriter pair(job.output, image->width(), image->height(), job.existing);
    if (!pair.ok()) {
        result.failure = pairFailure(pair);
        return result;
    }
    pair.reserve(image->bytesAssured());
    // Three bytes a pixel; the width is widened before multiplying, so the product is not formed
    // in 32 bits.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image->width()) * 3);
    progress.bytesTotal.fetch_add(std::uint64_t{row.size()} * static_cast<std::uint64_t>(image->height()),
                                  std::memory_order_relaxed);
    for (std::int32_t y = 0; y < image->height(); ++y) {
        // Looked at before each row, so a cancel that comes after the last row's check no longer
        // stops the commit.
        if (cancelled.load(std::memory_order_relaxed)) {
            result.failure = runtime::Failure::interrupted();
            return result;
        }
        if (!image->readRow(row.data())) {
            result.failure = image->failure();
            return result;
        }
        if (!pair.write(row.data(), row.size())) {
            result.failure = pairFailure(pair);
            return result;
        }
        progress.bytesDone.fetch_add(row.size(), std::memory_order_relaxed);
    }
    // Named so that it lives until the return, covering the whole commit.
    const Placing placing(progress.placing);
    if (!pair.commit()) {
        result.failure = pairFailure(pair);
        return result;
    }
    // Read only after the last row, since a reader may learn of an early end while decoding.
    result.warning = image->warning();
    result.converted = true;
    return result;
}

std::vector<ConversionResult> packAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                      const runtime::SizeGuard& guard, const PackSettings& settings,
                                      const std::atomic<bool>& cancelled, Progress& progress) {
    // Declared outside the job because the jobs hold it by reference: it must outlast the run.
    runtime::MemoryBudget memory(runtime::MemoryBudget::defaultBytes());
    return runAll(jobs.size(), threads, cancelled, progress, [&](std::size_t i, runtime::Workers&) {
        return packImage(jobs[i], guard, settings, memory, cancelled, progress);
    });
}

}  // namespace engine

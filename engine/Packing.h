// Making a pair from an ordinary picture: a job for the conversion driver.
#pragma once

#include "Conversion.h"
#include "layouts/Background.h"
#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"
#include "writer/PairWriter.h"

namespace engine {

// How pictures become pairs, as lrgb pack's options and Python's pack() ask.
struct PackSettings {
    bool keepStoredOrder = false;    // --no-orient: not turned by the EXIF orientation
    bool keepValues = false;         // --keep-values: no colour profile applied
    layouts::Background background;  // --background: what transparent pixels are laid over
};

// What the readers are told of the settings, within `guard`.
pictures::ReadLimits readLimitsFor(const PackSettings& settings, const runtime::SizeGuard& guard,
                                   runtime::MemoryBudget* memory = nullptr,
                                   const std::atomic<bool>* cancelled = nullptr);

// Reads job.input (PNG, BMP or netpbm) row by row into a pair at job.output, a pixel file whose
// header file is named from it; neither file appears unless the whole image went in. The
// buffers that follow the image's size come out of `memory`, shared with the other jobs.
ConversionResult packImage(const ConversionJob& job, const runtime::SizeGuard& guard, const PackSettings& settings,
                           runtime::MemoryBudget& memory, const std::atomic<bool>& cancelled, Progress& progress);

// The pair writer's failure: a name that cannot be a pair's, or a file that appeared at one of
// its names, is a refusal; anything else I/O.
runtime::Failure pairFailure(const writer::PairWriter& pair);

// Every job through packImage on `threads` threads, with one MemoryBudget of the default size
// for them all; each adds its pixel bytes to the progress total as its picture opens, since a
// compressed picture's size says little about them.
std::vector<ConversionResult> packAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                      const runtime::SizeGuard& guard, const PackSettings& settings,
                                      const std::atomic<bool>& cancelled, Progress& progress);

}  // namespace engine

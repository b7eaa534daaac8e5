#pragma once

#include "ImageWriters.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lrgb {

struct ConversionResult;
struct Progress;

struct ConversionJob {
    std::string input;
    std::string output;
    ImageFormat format;
    // Another kind of job, run by the driver in place of converting a pair (e.g. packImage).
    using Run = std::function<ConversionResult(const ConversionJob&, const std::atomic<bool>& cancelled, Progress&)>;
    Run run = nullptr;
};

struct ConversionResult {
    bool converted = false;
    std::string message;  // the reason when not converted
    std::string warning;  // e.g. a short pixel file that still converted
};

// Rows written so far, for a progress display.
struct Progress {
    std::atomic<std::uint64_t> rowsDone{0};
    std::atomic<std::uint64_t> rowsTotal{0};
    std::atomic<std::uint32_t> filesDone{0};
};

ConversionResult convertPair(const ConversionJob& job, const WriterOptions& options,
                             const std::atomic<bool>& cancelled, Progress& progress);

// Runs the jobs on `threads` threads; one failure does not stop the others.
std::vector<ConversionResult> convertAll(const std::vector<ConversionJob>& jobs, unsigned threads,
                                         const WriterOptions& options, const std::atomic<bool>& cancelled,
                                         Progress& progress);

}  // namespace lrgb

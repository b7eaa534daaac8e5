// Native benchmarks, each beside the baseline it is judged against, and the ratios of one run:
// the red/blue kernels against memcpy of the same 100 KB row, and the row decoder against a
// plain read loop over the same page-cached file with the same row size.
#include "BenchSupport.h"
#include "reader/RowDecoder.h"
#include "reader/SwapRedBlue.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

constexpr std::size_t kKernelPixels = 100 * 1024 / 3;
constexpr std::size_t kKernelBytes = kKernelPixels * 3;

void BM_memcpy(benchmark::State& state) {
    const bench::CopyBuffers buffers(kKernelBytes);
    for (auto _ : state) {
        std::memcpy(buffers.to(), buffers.from(), kKernelBytes);
        benchmark::DoNotOptimize(buffers.to());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kKernelBytes));
}
BENCHMARK(BM_memcpy);

void BM_swap(benchmark::State& state, reader::SwapPath path) {
    const reader::SwapKernel kernel = reader::swapKernelFor(path);
    if (kernel == nullptr) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    std::vector<std::uint8_t> row(kKernelBytes, 1);
    for (auto _ : state) {
        kernel(row.data(), kKernelPixels);
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kKernelBytes));
}
BENCHMARK_CAPTURE(BM_swap, plain, reader::SwapPath::plain);
BENCHMARK_CAPTURE(BM_swap, words, reader::SwapPath::words);
BENCHMARK_CAPTURE(BM_swap, ssse3, reader::SwapPath::ssse3);
BENCHMARK_CAPTURE(BM_swap, avx2, reader::SwapPath::avx2);

// Made when the file benchmarks start, after the kernel ones: writing 300 MB leaves writeback
// running for seconds, which slowed the in-cache memcpy tenfold when it ran first.
const bench::ScratchPair& scratchPair() {
    static const bench::ScratchPair pair;
    return pair;
}

void BM_readLoop(benchmark::State& state) {
    const bench::ScratchPair* pair = &scratchPair();
    std::vector<std::uint8_t> row(bench::kRowBytes);
    if (!pair->ok()) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    for (auto _ : state) {
        const int fd = ::open(pair->path().c_str(), O_RDONLY);
        for (std::int32_t r = 0; r < bench::kHeight; ++r) {
            if (::read(fd, row.data(), row.size()) <= 0) break;
            benchmark::DoNotOptimize(row.data());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench::kFileBytes));
}
BENCHMARK(BM_readLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class CountingRows final : public reader::RowConsumer {
public:
    bool takeRow(std::int32_t, std::int32_t, std::uint8_t* pixels) override {
        benchmark::DoNotOptimize(pixels);
        return true;
    }
};

void BM_decode(benchmark::State& state) {
    const bench::ScratchPair* pair = &scratchPair();
    CountingRows rows;
    for (auto _ : state) {
        if (reader::decodePixelFile(pair->path().c_str(), bench::kWidth, bench::kHeight, rows) !=
            reader::DecodeStatus::delivered) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench::kFileBytes));
}
BENCHMARK(BM_decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (!run.error_occurred) seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios of this run (higher is better):\n");
        for (const char* path : {"plain", "words", "ssse3", "avx2"}) {
            ratio(std::string("swap ") + path + " / memcpy, 100 KB row", "BM_memcpy", std::string("BM_swap/") + path);
        }
        ratio("decode / plain read loop, 300 MB file, 30000-byte rows", "BM_readLoop", "BM_decode/min_time:2.000");
    }

private:
    void ratio(const std::string& what, const std::string& baseline, const std::string& measured) {
        const auto b = seconds_.find(baseline == "BM_readLoop" ? "BM_readLoop/min_time:2.000" : baseline);
        const auto m = seconds_.find(measured);
        if (b == seconds_.end() || m == seconds_.end()) return;
        std::printf("  %-58s %.2fx\n", what.c_str(), b->second / m->second);
    }
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("swap kernel chosen here: %s\n", reader::nameOf(reader::bestSwapPath()));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

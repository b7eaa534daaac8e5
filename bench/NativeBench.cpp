// Native benchmarks, each beside the baseline it is judged against, and the ratios of one run:
// the red/blue kernels against memcpy of the same 100 KB row, the row decoder against a plain
// read loop over the same page-cached file with the same row size, and then the row-width
// sweep: the decoder against the ideal loop at every width. `--sweep-only [WIDTH...]` runs just the sweep,
// `--no-sweep` (last) all but the sweep.
#include "BenchSupport.h"
#include "reader/RowDecoder.h"
#include "reader/SwapRedBlue.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <malloc.h>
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

// The copy forms, from one buffer into another as the decoder takes rows out of its block.
void BM_swapCopy(benchmark::State& state, reader::SwapPath path) {
    const reader::SwapCopyKernel kernel = reader::swapCopyKernelFor(path);
    if (kernel == nullptr) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    const bench::CopyBuffers buffers(kKernelBytes);
    for (auto _ : state) {
        kernel(buffers.from(), buffers.to(), kKernelPixels);
        benchmark::DoNotOptimize(buffers.to());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kKernelBytes));
}
BENCHMARK_CAPTURE(BM_swapCopy, plain, reader::SwapPath::plain);
BENCHMARK_CAPTURE(BM_swapCopy, words, reader::SwapPath::words);
BENCHMARK_CAPTURE(BM_swapCopy, ssse3, reader::SwapPath::ssse3);
BENCHMARK_CAPTURE(BM_swapCopy, avx2, reader::SwapPath::avx2);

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
        for (const char* path : {"plain", "words", "ssse3", "avx2"}) {
            ratio(std::string("swap copy ") + path + " / memcpy, 100 KB row", "BM_memcpy",
                  std::string("BM_swapCopy/") + path);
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

std::size_t readFully(int fd, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Reached through a volatile pointer, so neither loop can see the consumer's type and skip
// the virtual call the decoder makes.
reader::RowConsumer* volatile sweepRows = nullptr;

// `rowBuffer` null: the ideal loop; else the copy loop, every row copied there first.
void blockLoop(const bench::ScratchPair& pair, std::uint8_t* rowBuffer) {
    const std::size_t rowBytes = pair.rowBytes();
    const std::size_t rowsPerBlock = bench::idealRowsPerBlock(rowBytes);
    std::vector<std::uint8_t> block(std::max<std::size_t>(1, rowsPerBlock * rowBytes));
    reader::RowConsumer& rows = *sweepRows;
    const int fd = ::open(pair.path().c_str(), O_RDONLY);
    for (std::int32_t r = 0; r < pair.height();) {
        const std::size_t n = std::min<std::size_t>(rowsPerBlock, static_cast<std::size_t>(pair.height() - r));
        if (readFully(fd, block.data(), n * rowBytes) < n * rowBytes) break;
        for (std::size_t i = 0; i < n; ++i, ++r) {
            std::uint8_t* row = block.data() + i * rowBytes;
            if (rowBuffer != nullptr) row = static_cast<std::uint8_t*>(std::memcpy(rowBuffer, row, rowBytes));
            rows.takeRow(r, pair.width() - 1, row);
        }
    }
    ::close(fd);
}

void idealLoop(const bench::ScratchPair& pair) { blockLoop(pair, nullptr); }

void copyLoop(const bench::ScratchPair& pair) {
    std::vector<std::uint8_t> rowBuffer(std::max(pair.rowBytes(), reader::kRowBufferMinimum));
    blockLoop(pair, rowBuffer.data());
}

void sweepDecode(const bench::ScratchPair& pair) {
    reader::decodePixelFile(pair.path().c_str(), pair.width(), pair.height(), *sweepRows);
}

// Heap in use, mmap'd blocks included: what the decode obtains shows as the growth over the
// figure taken just before it.
long long heapBytesInUse() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long long>(m.uordblks + m.hblkhd);
}

class PeakRows final : public reader::RowConsumer {
public:
    bool takeRow(std::int32_t row, std::int32_t, std::uint8_t*) override {
        if (row == 0 || row == lastRow) peak = std::max(peak, heapBytesInUse() - before);
        return true;
    }
    long long before = 0, peak = 0;
    std::int32_t lastRow = 0;
};

long long decodePeak(const bench::ScratchPair& pair) {
    PeakRows rows;
    rows.lastRow = pair.height() - 1;
    rows.before = heapBytesInUse();
    reader::decodePixelFile(pair.path().c_str(), pair.width(), pair.height(), rows);
    return rows.peak;
}

}  // namespace

int main(int argc, char** argv) {
    bool sweepOnly = false;
    const std::vector<std::int32_t> widths = bench::sweepWidthsFrom(argc, argv, sweepOnly);
    const bool noSweep = argc > 1 && std::strcmp(argv[argc - 1], "--no-sweep") == 0;
    if (sweepOnly) argc = 1;
    if (noSweep) --argc;
    benchmark::Initialize(&argc, argv);
    std::printf("swap kernel chosen here: %s\n", reader::nameOf(reader::bestSwapPath()));
    if (!sweepOnly) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();

    if (noSweep) return 0;
    CountingRows rows;
    sweepRows = &rows;
    bench::printSweep(bench::runWidthSweep(widths, idealLoop, copyLoop, sweepDecode, decodePeak),
                      "read() loop, 1 MiB blocks", "decodePixelFile");
    return 0;
}

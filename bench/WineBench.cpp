// The Windows benchmarks, run under Wine: the red/blue kernels against memcpy of the same
// 100 KB row, and ReadFileExec through the real L_RGB.dll against a plain _lread loop with the
// same row size over the same page-cached file, in the same process. Best of several runs,
// ratios printed at the end. Then the row-width sweep: ReadFileExec against the ideal loop at
// every width, with the module's peak memory. `--sweep-only [WIDTH...]` runs just the sweep.
#include "BenchSupport.h"
#include "host/HostRecords.h"
#include "reader/SwapRedBlue.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Returns the shortest of `repeats` runs, in seconds for the whole of `work`, so callers that loop
// inside it must multiply their byte counts by the loop count. The minimum drops runs that other
// activity slowed.
double seconds(const std::function<void()>& work, int repeats) {
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&stop);
        // Ticks over ticks per second: 5000 ticks at a frequency of 10,000,000 are 0.0005 seconds.
        best = std::min(best, double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    }
    return best;
}

// Stores to a volatile must be carried out, so a byte of a result written here keeps the compiler
// from dropping the work behind it.
volatile std::uint8_t sink;

// Reads one byte of the row and no more, so the time measured is that of delivering rows, not of
// using them.
std::int32_t __cdecl ignoreRow(std::int32_t, std::int32_t, std::int32_t, std::uint8_t* pixels, std::int32_t) {
    sink = pixels[0];
    return 1;
}

// Reached through a volatile pointer, so the ideal loop calls the callback as the DLL does.
host::RowSink* volatile sweepSink = nullptr;

// Repeats _lread until `count` bytes are in, since one call may return fewer. A result below
// `count` means the file ended or a read failed; the error value is -1, hence the cast before
// comparing it with an unsigned count.
std::size_t readFully(HFILE file, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const UINT n = _lread(file, into + got, static_cast<UINT>(count - got));
        if (n == 0 || n == static_cast<UINT>(HFILE_ERROR)) break;
        got += n;
    }
    return got;
}

// `rowBuffer` null: the ideal loop; else the copy loop, every row copied there first.
void blockLoop(const bench::ScratchPair& pair, std::uint8_t* rowBuffer) {
    const std::size_t rowBytes = pair.rowBytes();
    // Whole rows only: 30000-byte rows go 34 to a block, 300000-byte rows 3 to a block.
    const std::size_t rowsPerBlock = bench::idealRowsPerBlock(rowBytes);
    std::vector<std::uint8_t> block(std::max<std::size_t>(1, rowsPerBlock * rowBytes));
    // Read once per pass; main must have set sweepSink before the sweep gets here.
    const host::PutRow putRow = sweepSink->putRow;
    HFILE file = _lopen(pair.path().c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    for (std::int32_t r = 0; r < pair.height();) {
        // The last block may be shorter: 10000 rows at 34 a block leave 4 for the end.
        const std::size_t n = std::min<std::size_t>(rowsPerBlock, static_cast<std::size_t>(pair.height() - r));
        // A block that comes up short ends the pass, so no row is handed out with stale bytes in
        // it.
        if (readFully(file, block.data(), n * rowBytes) < n * rowBytes) break;
        // `r` advances here with `i`, which is why the outer loop has no step of its own.
        for (std::size_t i = 0; i < n; ++i, ++r) {
            std::uint8_t* row = block.data() + i * rowBytes;
            // memcpy returns its destination, so `row` now points at the row buffer.
            if (rowBuffer != nullptr) row = static_cast<std::uint8_t*>(std::memcpy(rowBuffer, row, rowBytes));
            putRow(r, 0, pair.width() - 1, row, 0);
        }
    }
    _lclose(file);
}

void idealLoop(const bench::ScratchPair& pair) { blockLoop(pair, nullptr); }

void copyLoop(const bench::ScratchPair& pair) {
    // Allocated on every pass, so its cost is part of the copy figure. The floor of 100100 bytes
    // holds for rows up to 33366 pixels; wider ones get their own size.
    std::vector<std::uint8_t> rowBuffer(std::max<std::size_t>(pair.rowBytes(), 100100));
    blockLoop(pair, rowBuffer.data());
}

// Bytes in use in every heap of the process, the module's global memory and its run-time
// library's heap among them. Reused free blocks do not hide an allocation here, as they do
// from the committed total.
long long heapBytesInUse() {
    HANDLE heaps[64];
    // The call returns the number of heaps in the process, which may exceed 64; the minimum keeps
    // the loop inside the array.
    const DWORD count = std::min<DWORD>(GetProcessHeaps(64, heaps), 64);
    long long inUse = 0;
    for (DWORD h = 0; h < count; ++h) {
        // The lock keeps other threads from changing the heap during the walk. A heap that cannot
        // be locked adds nothing to the sum.
        if (!HeapLock(heaps[h])) continue;
        // HeapWalk starts at the first block when the entry is zeroed, and then uses it to keep
        // its place, so it must be fresh for each heap.
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[h], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) inUse += entry.cbData;
        }
        HeapUnlock(heaps[h]);
    }
    return inUse;
}

// What the module holds while its rows go out, over the figure taken just before.
struct PeakProbe {
    long long before = 0, peak = 0;
    std::int32_t lastRow = 0;
};
// Global because the row callback has no parameter for user data. It is reset before each probed
// decode.
PeakProbe peakProbe;

std::int32_t __cdecl probeRow(std::int32_t row, std::int32_t, std::int32_t, std::uint8_t*, std::int32_t) {
    // Samples at the first and last row only: a one-pixel-wide sweep file has 33,333,333 rows, far
    // too many for a heap walk each. Memory held only between those two rows does not show.
    if (row == 0 || row == peakProbe.lastRow)
        peakProbe.peak = std::max(peakProbe.peak, heapBytesInUse() - peakProbe.before);
    return 1;
}

// Times the kernels, then the DLL on the 300 MB file, and prints the ratios last. A nonzero return
// makes main stop before the sweep.
template <typename GetSizeFn, typename ExecFn>
int kernelsAndLargeFile(GetSizeFn getSize, ExecFn exec) {
    // Rounded down to whole pixels: 102400 / 3 gives 34133 pixels, or 102399 bytes.
    constexpr std::size_t kPixels = 100 * 1024 / 3, kBytes = kPixels * 3;
    constexpr int kIterations = 4000;
    // Shared by memcpy and the copy kernels, so their ratios compare work on the same addresses.
    const bench::CopyBuffers buffers(kBytes);
    std::vector<std::uint8_t> row(kBytes, 3);
    const double copy = seconds(
        [&] {
            for (int i = 0; i < kIterations; ++i) {
                std::memcpy(buffers.to(), buffers.from(), kBytes);
                sink = buffers.to()[i % kBytes];
            }
        },
        7);
    std::printf("swap kernel chosen here: %s\n", reader::nameOf(reader::bestSwapPath()));
    std::printf("%-44s %10.2f GB/s\n", "memcpy, 100 KB row", kBytes * double(kIterations) / copy / 1e9);
    std::vector<std::pair<const char*, double>> kernels;
    for (reader::SwapPath path :
         {reader::SwapPath::plain, reader::SwapPath::words, reader::SwapPath::ssse3, reader::SwapPath::avx2}) {
        const reader::SwapKernel kernel = reader::swapKernelFor(path);
        // A path with no kernel here is left out of both the table and the ratios.
        if (kernel == nullptr) continue;
        const double t = seconds(
            [&] {
                for (int i = 0; i < kIterations; ++i) {
                    // Swaps in place, so each pass works on what the last one wrote.
                    kernel(row.data(), kPixels);
                    sink = row[i % kBytes];
                }
            },
            7);
        std::printf("swap %-39s %10.2f GB/s\n", reader::nameOf(path), kBytes * double(kIterations) / t / 1e9);
        kernels.emplace_back(reader::nameOf(path), t);
    }
    std::vector<std::pair<const char*, double>> copyKernels;
    for (reader::SwapPath path :
         {reader::SwapPath::plain, reader::SwapPath::words, reader::SwapPath::ssse3, reader::SwapPath::avx2}) {
        const reader::SwapCopyKernel kernel = reader::swapCopyKernelFor(path);
        if (kernel == nullptr) continue;
        const double t = seconds(
            [&] {
                for (int i = 0; i < kIterations; ++i) {
                    kernel(buffers.from(), buffers.to(), kPixels);
                    sink = buffers.to()[i % kBytes];
                }
            },
            7);
        std::printf("swap copy %-34s %10.2f GB/s\n", reader::nameOf(path), kBytes * double(kIterations) / t / 1e9);
        copyKernels.emplace_back(reader::nameOf(path), t);
    }

    // Made after the kernel timings, so that writing 300 MB cannot disturb them.
    bench::ScratchPair pair;
    if (!pair.ok()) {
        std::fprintf(stderr, "wine_bench: cannot make the test file\n");
        return 1;
    }
    host::ImageSizeRecord size{};
    // Fills the size record that every `exec` call below passes back to the DLL.
    if (getSize(0, pair.path().c_str(), &size) != 1) return 1;
    host::RowSink rows{&ignoreRow};
    std::vector<std::uint8_t> buffer(bench::kRowBytes);
    const auto readLoop = [&] {
        HFILE file = _lopen(pair.path().c_str(), OF_READ | OF_SHARE_DENY_WRITE);
        for (std::int32_t r = 0; r < bench::kHeight; ++r) {
            if (_lread(file, buffer.data(), bench::kRowBytes) == 0) break;
            sink = buffer[0];
        }
        _lclose(file);
    };
    const auto decode = [&] { exec(0, pair.path().c_str(), &size, 0, 0, &rows); };
    // An untimed pass that brings the file into the page cache before either side is measured.
    readLoop();
    double read = 1e30, dll = 1e30;
    // Alternating the two lets a slow spell fall on both. Each figure is the best of six runs,
    // three rounds of two.
    for (int round = 0; round < 3; ++round) {
        read = std::min(read, seconds(readLoop, 2));
        dll = std::min(dll, seconds(decode, 2));
    }
    std::printf("%-44s %10.2f GB/s\n", "_lread loop, 300 MB file, 30000-byte rows", bench::kFileBytes / read / 1e9);
    std::printf("%-44s %10.2f GB/s\n", "ReadFileExec through L_RGB.dll", bench::kFileBytes / dll / 1e9);

    std::printf("\nRatios of this run (higher is better):\n");
    for (const auto& [name, t] : kernels)
        std::printf("  swap %-6s / memcpy, 100 KB row                      %.2fx\n", name, copy / t);
    for (const auto& [name, t] : copyKernels)
        std::printf("  swap copy %-6s / memcpy, 100 KB row                 %.2fx\n", name, copy / t);
    std::printf("  ReadFileExec / _lread loop                          %.2fx\n", read / dll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool sweepOnly = false;
    const std::vector<std::int32_t> widths = bench::sweepWidthsFrom(argc, argv, sweepOnly);
    HMODULE module = LoadLibraryA("L_RGB.dll");
    if (module == nullptr) {
        std::fprintf(stderr, "wine_bench: cannot load L_RGB.dll\n");
        return 1;
    }
    using GetSizeFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*);
    using ExecFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*, std::int32_t, std::int32_t,
                                          host::RowSink*);
    // The compiler cannot check these casts: the types above, calling convention included, must
    // match what the DLL exports.
    const auto getSize =
        reinterpret_cast<GetSizeFn>(reinterpret_cast<void*>(GetProcAddress(module, "ReadFileGetSize")));
    const auto exec = reinterpret_cast<ExecFn>(reinterpret_cast<void*>(GetProcAddress(module, "ReadFileExec")));
    if (!sweepOnly && kernelsAndLargeFile(getSize, exec) != 0) return 1;

    host::RowSink rows{&ignoreRow};
    // Must come before the sweep, as both blockLoop and `decode` read it; `rows` lives until main
    // returns.
    sweepSink = &rows;
    const auto sizeOf = [&](const bench::ScratchPair& pair) {
        host::ImageSizeRecord size{};
        getSize(0, pair.path().c_str(), &size);
        return size;
    };
    const auto decode = [&](const bench::ScratchPair& pair) {
        // The size query runs inside the timed decode, so its cost counts in the sweep's decode
        // figure.
        host::ImageSizeRecord size = sizeOf(pair);
        exec(0, pair.path().c_str(), &size, 0, 0, sweepSink);
    };
    const auto peak = [&](const bench::ScratchPair& pair) {
        host::ImageSizeRecord size = sizeOf(pair);
        host::RowSink probe{&probeRow};
        peakProbe = PeakProbe{};
        peakProbe.lastRow = pair.height() - 1;
        // Taken after the size query, so whatever that call leaves allocated is in the baseline
        // and not in the peak.
        peakProbe.before = heapBytesInUse();
        exec(0, pair.path().c_str(), &size, 0, 0, &probe);
        return peakProbe.peak;
    };
    bench::printSweep(bench::runWidthSweep(widths, idealLoop, copyLoop, decode, peak), "_lread loop, 1 MiB blocks",
                      "ReadFileExec through L_RGB.dll");
    // Only after the sweep, whose lambdas call into the module.
    FreeLibrary(module);
    return 0;
}

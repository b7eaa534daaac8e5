// The Windows benchmarks, run under Wine: the red/blue kernels against memcpy of the same
// 100 KB row, and ReadFileExec through the real L_RGB.dll against a plain _lread loop with the
// same row size over the same page-cached file, in the same process. Best of several runs,
// ratios printed at the end.
#include "BenchSupport.h"
#include "host/HostRecords.h"
#include "reader/SwapRedBlue.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

double seconds(const std::function<void()>& work, int repeats) {
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    double best = 1e30;
    for (int i = 0; i < repeats; ++i) {
        QueryPerformanceCounter(&start);
        work();
        QueryPerformanceCounter(&stop);
        best = std::min(best, double(stop.QuadPart - start.QuadPart) / double(frequency.QuadPart));
    }
    return best;
}

volatile std::uint8_t sink;

std::int32_t __cdecl ignoreRow(std::int32_t, std::int32_t, std::int32_t, std::uint8_t* pixels, std::int32_t) {
    sink = pixels[0];
    return 1;
}

}  // namespace

int main() {
    constexpr std::size_t kPixels = 100 * 1024 / 3, kBytes = kPixels * 3;
    constexpr int kIterations = 4000;
    const bench::CopyBuffers buffers(kBytes);
    std::vector<std::uint8_t> row(kBytes, 3);
    const double copy = seconds([&] {
        for (int i = 0; i < kIterations; ++i) {
            std::memcpy(buffers.to(), buffers.from(), kBytes);
            sink = buffers.to()[i % kBytes];
        }
    }, 7);
    std::printf("swap kernel chosen here: %s\n", reader::nameOf(reader::bestSwapPath()));
    std::printf("%-44s %10.2f GB/s\n", "memcpy, 100 KB row", kBytes * double(kIterations) / copy / 1e9);
    std::vector<std::pair<const char*, double>> kernels;
    for (reader::SwapPath path : {reader::SwapPath::plain, reader::SwapPath::words, reader::SwapPath::ssse3,
                                  reader::SwapPath::avx2}) {
        const reader::SwapKernel kernel = reader::swapKernelFor(path);
        if (kernel == nullptr) continue;
        const double t = seconds([&] {
            for (int i = 0; i < kIterations; ++i) {
                kernel(row.data(), kPixels);
                sink = row[i % kBytes];
            }
        }, 7);
        std::printf("swap %-39s %10.2f GB/s\n", reader::nameOf(path), kBytes * double(kIterations) / t / 1e9);
        kernels.emplace_back(reader::nameOf(path), t);
    }

    bench::ScratchPair pair;
    HMODULE module = LoadLibraryA("L_RGB.dll");
    if (!pair.ok() || module == nullptr) {
        std::fprintf(stderr, "wine_bench: cannot make the test file or load L_RGB.dll\n");
        return 1;
    }
    using GetSizeFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*);
    using ExecFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*, std::int32_t,
                                          std::int32_t, host::RowSink*);
    const auto getSize = reinterpret_cast<GetSizeFn>(reinterpret_cast<void*>(GetProcAddress(module, "ReadFileGetSize")));
    const auto exec = reinterpret_cast<ExecFn>(reinterpret_cast<void*>(GetProcAddress(module, "ReadFileExec")));
    host::ImageSizeRecord size{};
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
    readLoop();
    double read = 1e30, dll = 1e30;
    for (int round = 0; round < 3; ++round) {
        read = std::min(read, seconds(readLoop, 2));
        dll = std::min(dll, seconds(decode, 2));
    }
    FreeLibrary(module);
    std::printf("%-44s %10.2f GB/s\n", "_lread loop, 300 MB file, 30000-byte rows", bench::kFileBytes / read / 1e9);
    std::printf("%-44s %10.2f GB/s\n", "ReadFileExec through L_RGB.dll", bench::kFileBytes / dll / 1e9);

    std::printf("\nRatios of this run (higher is better):\n");
    for (const auto& [name, t] : kernels) std::printf("  swap %-6s / memcpy, 100 KB row                      %.2fx\n", name, copy / t);
    std::printf("  ReadFileExec / _lread loop                          %.2fx\n", read / dll);
    return 0;
}

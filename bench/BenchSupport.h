// Shared by the benchmarks: page-cached scratch pixel files, copy buffers kept clear of 4 KiB
// aliasing, and the row-width sweep that times the decode against the ideal loop.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace bench {

// 10000-pixel rows, as in a large scan: 30000 bytes a row, 10000 rows.
constexpr std::int32_t kWidth = 10000;
constexpr std::int32_t kHeight = 10000;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kWidth) * 3;
constexpr std::size_t kFileBytes = kRowBytes * kHeight;

// A pair in the temporary folder, removed when done. The pixel file is flushed to disk before
// any timing starts: writeback of a fresh 100 MB file slowed every copy tenfold while it ran.
class ScratchPair {
public:
    explicit ScratchPair(std::int32_t width = kWidth, std::int32_t height = kHeight)
        : width_(width),
          height_(height),
          bytes_(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height)) {
        // The process id keeps benchmarks run side by side off each other's files.
        const std::string name = "lrgb-bench-" + std::to_string(getpid()) + "-" + std::to_string(width) + ".rgb";
        path_ = (std::filesystem::temp_directory_path() / name).string();
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) return;
        std::vector<std::uint8_t> chunk(1 << 20);
        bool written = true;
        for (std::size_t at = 0; at < bytes_ && written; at += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), bytes_ - at);
            for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<std::uint8_t>((at + i) * 31 + (at + i) / 4093);
            written = std::fwrite(chunk.data(), 1, n, f) == n;
        }
#ifdef _WIN32
        const bool flushed = std::fflush(f) == 0 && _commit(_fileno(f)) == 0;
#else
        const bool flushed = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
#endif
        ok_ = std::fclose(f) == 0 && written && flushed;
        if (std::FILE* h = std::fopen(headerPath().c_str(), "w")) {
            std::fprintf(h, "%d %d 0 0\n", width, height);
            std::fclose(h);
        }
    }
    ~ScratchPair() {
        std::remove(path_.c_str());
        std::remove(headerPath().c_str());
    }
    ScratchPair(const ScratchPair&) = delete;
    ScratchPair& operator=(const ScratchPair&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * 3; }
    std::size_t bytes() const { return bytes_; }

private:
    std::string headerPath() const { return path_.substr(0, path_.size() - 4) + ".ipr"; }
    std::int32_t width_, height_;
    std::size_t bytes_;
    std::string path_;
    bool ok_ = false;
};

// A source and a target for memcpy, 2 KiB apart modulo 4 KiB: two heap blocks side by side
// landed 16 bytes apart modulo 4 KiB, where copies on the development machine ran ten times
// slower (4 KiB aliasing), which would flatter every ratio measured against memcpy.
class CopyBuffers {
public:
    explicit CopyBuffers(std::size_t bytes) : arena_(2 * bytes + 4 * 4096, 1) {
        const auto base = (reinterpret_cast<std::uintptr_t>(arena_.data()) + 4095) & ~std::uintptr_t{4095};
        from_ = reinterpret_cast<std::uint8_t*>(base);
        to_ = from_ + ((bytes + 4095) & ~std::size_t{4095}) + 2048;
    }
    const std::uint8_t* from() const { return from_; }
    std::uint8_t* to() const { return to_; }

private:
    std::vector<std::uint8_t> arena_;
    std::uint8_t* from_;
    std::uint8_t* to_;
};

// The row-width sweep: files of about 100 MB at each width, from a one-pixel strip to rows
// wider than the host's standard row buffer.
constexpr std::int32_t kSweepWidths[] = {1, 16, 64, 256, 1000, 4000, 10000, 100000};
constexpr std::size_t kSweepFileBytes = 100'000'000;

// The widths named on the command line after `--sweep-only`, else all of them.
inline std::vector<std::int32_t> sweepWidthsFrom(int argc, char** argv, bool& sweepOnly) {
    std::vector<std::int32_t> widths;
    sweepOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sweep-only")
            sweepOnly = true;
        else if (sweepOnly)
            widths.push_back(std::stoi(argv[i]));
    }
    if (widths.empty()) widths.assign(std::begin(kSweepWidths), std::end(kSweepWidths));
    return widths;
}

inline std::int32_t sweepHeightFor(std::int32_t width) {
    return static_cast<std::int32_t>(kSweepFileBytes / (static_cast<std::size_t>(width) * 3));
}

// The ideal loop reads the file in blocks of about 1 MiB, whole rows each (one row when a row
// is larger), and hands the callback a pointer into the block: all a decode cannot avoid. The
// copy loop does the same but first copies each row into one row buffer with memcpy, as any
// decode must that hands every row over in the same buffer: what an exchange out of a block
// can hope for wherever a memcpy call per row is cheap beside the row.
constexpr std::size_t kIdealBlockBytes = std::size_t{1} << 20;

inline std::size_t idealRowsPerBlock(std::size_t rowBytes) {
    return rowBytes == 0 ? 1 : std::max<std::size_t>(1, kIdealBlockBytes / rowBytes);
}

struct SweepFigures {
    std::int32_t width = 0, height = 0;
    std::size_t fileBytes = 0;
    double idealSeconds = 0, copySeconds = 0, decodeSeconds = 0;
    long long peakBytes = -1;  // the decode's own memory while its rows go out; -1 if unknown
};

// Times `ideal(pair)`, `copy(pair)` and `decode(pair)` in alternating rounds on the same
// page-cached file and keeps the best of each; `peak(pair)` runs one untimed decode that reports its memory. Rounds
// go on for about two seconds per width: at least two, at most five, and only one when the
// first takes over six seconds (one-row-per-read decodes of narrow rows).
template <typename Ideal, typename Copy, typename Decode, typename Peak>
std::vector<SweepFigures> runWidthSweep(const std::vector<std::int32_t>& widths, Ideal ideal, Copy copy, Decode decode,
                                        Peak peak) {
    using Clock = std::chrono::steady_clock;
    const auto secondsOf = [](auto&& work) {
        const auto start = Clock::now();
        work();
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::vector<SweepFigures> all;
    for (std::int32_t width : widths) {
        const ScratchPair pair(width, sweepHeightFor(width));
        if (!pair.ok()) {
            std::fprintf(stderr, "bench: cannot write a %d-pixel-wide test file\n", width);
            continue;
        }
        SweepFigures f;
        f.width = width;
        f.height = pair.height();
        f.fileBytes = pair.bytes();
        ideal(pair);  // into the page cache
        f.peakBytes = peak(pair);
        f.idealSeconds = f.copySeconds = f.decodeSeconds = 1e30;
        double spent = 0;
        for (int round = 0; round < 5 && (round < 2 || spent < 2.0); ++round) {
            const double i = secondsOf([&] { ideal(pair); });
            const double c = secondsOf([&] { copy(pair); });
            const double d = secondsOf([&] { decode(pair); });
            f.idealSeconds = std::min(f.idealSeconds, i);
            f.copySeconds = std::min(f.copySeconds, c);
            f.decodeSeconds = std::min(f.decodeSeconds, d);
            spent += i + c + d;
            if (round == 0 && spent > 6.0) break;
        }
        std::fprintf(stderr, "  width %d done\n", width);
        all.push_back(f);
    }
    return all;
}

inline void printSweep(const std::vector<SweepFigures>& all, const char* idealName, const char* decodeName) {
    std::printf("\nRow-width sweep, about 100 MB per width, best of the rounds (%s vs %s):\n", decodeName, idealName);
    std::printf("  %8s %10s %11s %11s %12s %13s %13s %9s\n", "width", "rows", "ideal GB/s", "copy GB/s", "decode GB/s",
                "copy/ideal", "decode/ideal", "peak KiB");
    for (const SweepFigures& f : all) {
        char peak[32] = "?";
        if (f.peakBytes >= 0) std::snprintf(peak, sizeof peak, "%lld", f.peakBytes / 1024);
        std::printf("  %8d %10d %11.3f %11.3f %12.3f %12.2fx %12.2fx %9s\n", f.width, f.height,
                    f.fileBytes / f.idealSeconds / 1e9, f.fileBytes / f.copySeconds / 1e9,
                    f.fileBytes / f.decodeSeconds / 1e9, f.idealSeconds / f.copySeconds,
                    f.idealSeconds / f.decodeSeconds, peak);
    }
}

}  // namespace bench

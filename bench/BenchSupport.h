// Shared by the benchmarks: a page-cached pixel file of about 300 MB, made once per run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// 10000-pixel rows, as in a large scan: 30000 bytes a row, 10000 rows.
constexpr std::int32_t kWidth = 10000;
constexpr std::int32_t kHeight = 10000;
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kWidth) * 3;
constexpr std::size_t kFileBytes = kRowBytes * kHeight;

class ScratchPair {
public:
    ScratchPair() {
        path_ = (std::filesystem::temp_directory_path() / "lrgb-bench.rgb").string();
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) return;
        std::vector<std::uint8_t> row(kRowBytes);
        for (std::int32_t r = 0; r < kHeight; ++r) {
            for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 31 + r);
            std::fwrite(row.data(), 1, row.size(), f);
        }
        ok_ = std::fclose(f) == 0;
        const std::string header = path_.substr(0, path_.size() - 4) + ".ipr";
        if (std::FILE* h = std::fopen(header.c_str(), "w")) {
            std::fprintf(h, "%d %d 0 0\n", kWidth, kHeight);
            std::fclose(h);
        }
    }
    ~ScratchPair() {
        std::remove(path_.c_str());
        std::remove((path_.substr(0, path_.size() - 4) + ".ipr").c_str());
    }
    ScratchPair(const ScratchPair&) = delete;
    ScratchPair& operator=(const ScratchPair&) = delete;
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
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

}  // namespace bench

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

}  // namespace bench

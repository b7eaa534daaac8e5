// A fresh folder per test, removed with everything in it when the test ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir() {
        std::random_device seed;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            path_ = base / ("lrgb-test-" + std::to_string(seed()) + std::to_string(seed()));
            if (std::filesystem::create_directory(path_)) return;
        }
        throw std::runtime_error("cannot make a temporary folder");
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Writes `bytes` to `name` inside the folder and returns its full path as text.
    std::string write(const std::string& name, std::string_view bytes) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + file.string());
        return file.string();
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    std::string pathOf(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// A pixel file whose every byte differs from its neighbours' and from the same place in other
// rows, so leftovers, shifts and double swaps all show.
inline std::vector<std::uint8_t> patternedPixels(std::size_t bytes) {
    std::vector<std::uint8_t> data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1 + i / 251);
    return data;
}

// The rows a host must see: every pixel's first and third byte exchanged, missing bytes zero.
inline std::vector<std::uint8_t> expectedRows(const std::vector<std::uint8_t>& file, std::size_t width,
                                              std::size_t height) {
    std::vector<std::uint8_t> rows(width * 3 * height, 0);
    for (std::size_t i = 0; i < rows.size() && i < file.size(); ++i) {
        const std::size_t channel = i % 3;
        const std::size_t to = channel == 1 ? i : i - channel + (2 - channel);
        rows[to] = file[i];
    }
    return rows;
}

}  // namespace testing_support

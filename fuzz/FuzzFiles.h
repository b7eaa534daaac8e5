// Fuzz inputs become files, since the reader takes paths: a private folder per process, on
// /dev/shm where it exists so each input costs no disk I/O.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace fuzzing {

class ScratchFolder {
public:
    ScratchFolder() {
        std::error_code e;
        const auto base = std::filesystem::exists("/dev/shm", e) ? std::filesystem::path("/dev/shm")
                                                                 : std::filesystem::temp_directory_path();
        std::random_device random;
        path_ = base / ("lrgb-fuzz-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One per process, for the process's life: a fuzz target has nowhere else to keep it.
inline const std::filesystem::path& scratchFolder() {
    static const ScratchFolder folder;
    return folder.path();
}

inline std::string writeFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = (scratchFolder() / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Splits an input into header text and pixel bytes: the first two bytes give the header's
// length, little-endian, capped by what follows.
struct PairBytes {
    const std::uint8_t* header;
    std::size_t headerSize;
    const std::uint8_t* pixels;
    std::size_t pixelSize;
};

inline PairBytes splitPair(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {data, 0, data, 0};
    std::size_t headerSize = data[0] | (std::size_t{data[1]} << 8);
    if (headerSize > size - 2) headerSize = size - 2;
    return {data + 2, headerSize, data + 2 + headerSize, size - 2 - headerSize};
}

}  // namespace fuzzing

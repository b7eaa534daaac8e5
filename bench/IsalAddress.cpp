// ISA-L's deflate at levels 1 to 3 writes bytes that hang on where its stream structure lies in
// memory (docs/isal-reproducibility.md); lrgb's deflater writes the same bytes wherever it lies.
// For each fixture and level: the distinct outputs of ISA-L called directly with the structure
// at PLACES addresses 64 KiB apart, how many of the odd places the address's hash explains, and
// the distinct outputs of lrgb's deflater made at as many places.
// Usage: isal_address [PLACES]  (default 1024)
#include "layouts/PngFilters.h"
#include "pictures/PngDeflate.h"

#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kStep = std::size_t{1} << 16;

struct Fixture {
    std::string name;
    std::vector<std::uint8_t> rows;  // filtered rows, as the PNG writer deflates them
};

// UP-filtered rows of a gradient with noise; with `blackEdge` the left column is black, so every
// row starts 2, 0, 0, 0 and a match back to the stream's first bytes is there to be found.
Fixture picture(int width, int height, bool blackEdge, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> above(3 * static_cast<std::size_t>(width)), row(above.size()), rows;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int noise = static_cast<int>(random() % 5) - 2;
                row[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] =
                    blackEdge && x == 0 ? 0 : static_cast<std::uint8_t>((x * 255 / width + y * 3 + c * 40 + noise));
            }
        rows.push_back(static_cast<std::uint8_t>(layouts::PngFilter::up));
        for (std::size_t i = 0; i < row.size(); ++i) rows.push_back(static_cast<std::uint8_t>(row[i] - above[i]));
        above = row;
    }
    return {std::to_string(width) + " x " + std::to_string(height) + (blackEdge ? ", black edge" : ""), rows};
}

bool inflatesTo(const std::vector<std::uint8_t>& stream, const std::vector<std::uint8_t>& want) {
    std::vector<std::uint8_t> got(want.size() + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = got.data();
    z.avail_out = static_cast<uInt>(got.size());
    const bool ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    got.resize(z.total_out);
    inflateEnd(&z);
    return ended && got == want;
}

// The hash ISA-L's deflate bodies compute: CRC-32C of a 32-bit word, started from zero.
std::uint32_t hashOf(std::uint32_t word) {
    std::uint32_t crc = 0;
    for (int byte = 0; byte < 4; ++byte) {
        crc ^= (word >> (8 * byte)) & 0xFF;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return crc;
}

std::uint32_t levelBytes(int level) {
    const std::uint32_t bytes[] = {0, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT, ISAL_DEF_LVL3_DEFAULT};
    return bytes[level];
}

// One stream from a zeroed structure at `at`, as a program compressing one buffer calls ISA-L.
std::vector<std::uint8_t> isalAt(isal_zstream* at, int level, std::vector<std::uint8_t>& levelBuffer,
                                 const std::vector<std::uint8_t>& in, std::uint32_t& hashMask) {
    std::memset(at, 0, sizeof *at);
    std::fill(levelBuffer.begin(), levelBuffer.end(), 0);
    isal_deflate_init(at);
    at->level = static_cast<std::uint32_t>(level);
    at->level_buf = levelBuffer.data();
    at->level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    at->flush = SYNC_FLUSH;
    at->end_of_stream = 1;
    std::vector<std::uint8_t> out(in.size() * 2 + 4096);
    at->next_in = const_cast<std::uint8_t*>(in.data());
    at->avail_in = static_cast<std::uint32_t>(in.size());
    at->next_out = out.data();
    at->avail_out = static_cast<std::uint32_t>(out.size());
    while (at->internal_state.state != ZSTATE_END)
        if (isal_deflate(at) != COMP_OK) return {};
    out.resize(at->total_out);
    hashMask = at->internal_state.hash_mask;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t places = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    if (places < 2) {
        std::fprintf(stderr, "isal_address: PLACES must be 2 or more\n");
        return 2;
    }
    // Reserved, not committed: each place is touched for one structure, then given back.
    const std::size_t span = (places + 1) * kStep + sizeof(isal_zstream);
    void* reserved = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        std::perror("isal_address: mmap");
        return 1;
    }
    auto* base =
        reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(reserved) + kStep - 1) & ~(kStep - 1));

    std::vector<Fixture> fixtures;
    for (const auto& [width, height] : {std::pair{4, 3}, std::pair{6, 4}, std::pair{10, 8}, std::pair{40, 6}})
        for (const bool blackEdge : {true, false}) fixtures.push_back(picture(width, height, blackEdge, 7));

    std::printf("%zu places 64 KiB apart\n\n", places);
    std::printf("%-22s %5s  %-44s %s\n", "rows", "level", "ISA-L called directly", "lrgb's deflater");
    int isalVarying = 0, lrgbVarying = 0, wrong = 0;
    for (const Fixture& f : fixtures) {
        std::uint32_t firstWord = 0;
        std::memcpy(&firstWord, f.rows.data(), 4);
        for (int level = 1; level <= 3; ++level) {
            std::vector<std::uint8_t> levelBuffer(levelBytes(level));
            std::map<std::vector<std::uint8_t>, std::size_t> isal;
            std::vector<std::vector<std::uint8_t>> outputs(places);
            std::uint32_t hashMask = 0;
            for (std::size_t p = 0; p < places; ++p) {
                auto* at = reinterpret_cast<isal_zstream*>(base + p * kStep);
                outputs[p] = isalAt(at, level, levelBuffer, f.rows, hashMask);
                madvise(at, sizeof(isal_zstream), MADV_DONTNEED);
                if (isal.count(outputs[p]) == 0 && !inflatesTo(outputs[p], f.rows)) ++wrong;
                ++isal[outputs[p]];
            }
            // The odd places (other than the most common output), and how many of them are those
            // whose address hashes to the slot of the stream's first four bytes.
            const std::vector<std::uint8_t>* common = nullptr;
            std::size_t most = 0, odd = 0, explained = 0;
            for (const auto& [out, n] : isal)
                if (n > most) most = n, common = &out;
            for (std::size_t p = 0; p < places; ++p) {
                if (outputs[p] == *common) continue;
                ++odd;
                const auto high = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base + p * kStep) >> 16);
                explained += (hashOf(high) & hashMask) == (hashOf(firstWord) & hashMask);
            }

            std::map<std::vector<std::uint8_t>, std::size_t> lrgb;
            std::vector<std::unique_ptr<char[]>> spacers;
            for (std::size_t p = 0; p < places; ++p) {
                {
                    const auto deflater = pictures::makeDeflater(level);
                    std::vector<std::uint8_t> out;
                    runtime::Failure why;
                    if (!deflater->deflate(f.rows.data(), f.rows.size(), true, out, why)) {
                        std::fprintf(stderr, "isal_address: %s\n", why.detail.c_str());
                        return 1;
                    }
                    if (lrgb.count(out) == 0 && !inflatesTo(out, f.rows)) ++wrong;
                    ++lrgb[out];
                }
                // Kept, so the next deflater cannot reuse the memory this one had.
                spacers.emplace_back(new char[kStep]);
            }
            isalVarying += isal.size() > 1;
            lrgbVarying += lrgb.size() > 1;
            const std::string said = std::to_string(isal.size()) + " outputs, " + std::to_string(odd) +
                                     " odd places, " + std::to_string(explained) + " by the address's hash";
            std::printf("%-22s %5d  %-44s %zu output%s\n", f.name.c_str(), level, said.c_str(), lrgb.size(),
                        lrgb.size() == 1 ? "" : "s");
        }
    }
    std::printf(
        "\ncases whose bytes hang on the address: ISA-L %d, lrgb %d of %zu; outputs that do not inflate "
        "to their rows: %d\n",
        isalVarying, lrgbVarying, 3 * fixtures.size(), wrong);
    munmap(reserved, span);
    return lrgbVarying == 0 && wrong == 0 ? 0 : 1;
}

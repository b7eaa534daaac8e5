// The TIFF reader's memory and messages: what it holds comes from the run's budget, long strips
// are read a row at a time within a small one, and libtiff's messages reach the reader's error
// rather than stderr. Pixels of every kind are checked against ImageMagick and libtiff's tools
// by lrgb_pack_tiff.sh.
#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    bool separate = false;
    std::uint32_t rowsPerStrip = 0;  // 0: the whole image in one strip
    std::uint32_t tile = 0;          // square tiles of this side instead of strips
};

// An 8-bit RGB TIFF whose sample at (x, y, c) is x + 3y + 100c, modulo 256.
std::string writeTiff(const testing_support::TempDir& dir, const std::string& name, const Layout& layout) {
    const std::string path = (dir.path() / name).string();
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
    if (!tiff) throw std::runtime_error("cannot write " + path);
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, layout.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    const auto sample = [](std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return static_cast<std::uint8_t>(x + 3 * y + 100 * c);
    };
    const std::uint16_t planes = layout.separate ? 3 : 1, perPlane = layout.separate ? 1 : 3;
    if (layout.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tile);
        std::vector<std::uint8_t> tile(std::size_t{layout.tile} * layout.tile * perPlane);
        for (std::uint16_t p = 0; p < planes; ++p) {
            for (std::uint32_t ty = 0; ty < layout.height; ty += layout.tile) {
                for (std::uint32_t tx = 0; tx < layout.width; tx += layout.tile) {
                    std::size_t i = 0;
                    for (std::uint32_t y = ty; y < ty + layout.tile; ++y) {
                        for (std::uint32_t x = tx; x < tx + layout.tile; ++x) {
                            for (std::uint16_t c = 0; c < perPlane; ++c) tile[i++] = sample(x, y, p + c);
                        }
                    }
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, p);
                }
            }
        }
        return path;
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip ? layout.rowsPerStrip : layout.height);
    std::vector<std::uint8_t> row(std::size_t{layout.width} * perPlane);
    for (std::uint16_t p = 0; p < planes; ++p) {
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            for (std::uint32_t x = 0; x < layout.width; ++x) {
                for (std::uint16_t c = 0; c < perPlane; ++c) row[std::size_t{x} * perPlane + c] = sample(x, y, p + c);
            }
            TIFFWriteScanline(t, row.data(), y, p);
        }
    }
    return path;
}

// Every row read, each checked against the pattern; the first difference or the reader's reason.
std::string readAll(const std::string& path, runtime::MemoryBudget& memory) {
    runtime::Failure why;
    const auto image = pictures::openImage(path, why, pictures::ReadLimits{runtime::SizeGuard{}, &memory, nullptr});
    if (!image) return why.detail;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image->width()) * 3);
    for (std::int32_t y = 0; y < image->height(); ++y) {
        if (!image->readRow(row.data())) return image->error();
        for (std::size_t i = 0; i < row.size(); ++i) {
            const auto expected = static_cast<std::uint8_t>(i / 3 + 3 * static_cast<std::size_t>(y) + 100 * (i % 3));
            if (row[i] != expected) {
                return "row " + std::to_string(y) + ", byte " + std::to_string(i) + ": " + std::to_string(row[i]) +
                       ", expected " + std::to_string(expected);
            }
        }
    }
    return image->readRow(row.data()) ? "a row past the last" : "";
}

TEST(TiffReader, HoldsWhatTheBudgetAllows) {
    const testing_support::TempDir dir;
    struct Case {
        const char* name;
        Layout layout;
        std::uint64_t budget;
        std::string outcome;  // empty: every row read; otherwise the start of the reason
    };
    const Case cases[] = {
        // A row of four 256 x 256 tiles is 786432 bytes.
        {"tiles.tif", {1000, 300, COMPRESSION_LZW, false, 0, 256}, 800000, ""},
        {"tiles-refused.tif",
         {1000, 300, COMPRESSION_LZW, false, 0, 256},
         700000,
         "a tiled TIFF is read a row of tiles at a time"},
        {"separate-tiles.tif", {300, 300, COMPRESSION_NONE, true, 0, 128}, 3 * 3 * 16384, ""},
        // Three planes of a 50-row strip of 2000 pixels: 300000 bytes.
        {"separate.tif", {2000, 120, COMPRESSION_ADOBE_DEFLATE, true, 50, 0}, 300000, ""},
        {"separate-refused.tif",
         {2000, 120, COMPRESSION_ADOBE_DEFLATE, true, 50, 0},
         299999,
         "a TIFF in separate planes is read a strip of each plane at a time"},
        {"strips.tif", {2000, 120, COMPRESSION_PACKBITS, false, 50, 0}, 300000, ""},
        {"strips-refused.tif",
         {2000, 120, COMPRESSION_PACKBITS, false, 50, 0},
         299999,
         "a TIFF is read a strip at a time"},
        // One strip of 6 MB, over the 4 MiB read whole: a row at a time, within 1 MB.
        {"one-long-strip.tif", {2000, 1000, COMPRESSION_LZW, false, 0, 0}, 1000000, ""},
        {"one-long-uncompressed-strip.tif", {2000, 1000, COMPRESSION_NONE, false, 0, 0}, 1000000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeTiff(dir, c.name, c.layout);
        runtime::MemoryBudget memory(c.budget);
        const std::string outcome = readAll(path, memory);
        if (c.outcome.empty()) {
            EXPECT_EQ(outcome, "");
        } else {
            EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
        }
    }
}

TEST(TiffReader, LibraryMessagesReachTheReader) {
    const testing_support::TempDir dir;
    const std::string path = writeTiff(dir, "lzw.tif", {64, 64, COMPRESSION_LZW, false, 64, 0});
    // The LZW data starts after the 8-byte header; its codes made nonsense.
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (std::size_t i = 12; i < 40; ++i) bytes[i] = static_cast<char>(0xFF);
    const std::string damaged = dir.write("damaged.tif", bytes);
    runtime::MemoryBudget memory(std::uint64_t{64} << 20);
    testing::internal::CaptureStderr();
    const std::string outcome = readAll(damaged, memory);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.substr(0, 19), "damaged TIFF data: ") << outcome;
    EXPECT_EQ(printed, "");
}

}  // namespace

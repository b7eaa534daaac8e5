// The TIFF reader's memory and messages: what it holds comes from the run's budget, long strips
// are read a row at a time within a small one, and libtiff's messages reach the reader's error
// rather than stderr. Pixels of every kind are checked against ImageMagick and libtiff's tools
// by lrgb_pack_tiff.sh; the kinds those tools cannot make (palettes of 16 bits, LogLuv, old-style
// JPEG) are made here, with libtiff or byte by byte, and checked against libtiff's RGBA
// interface (tiff2rgba's decoder) or values worked out by hand. So are headers whose claims the
// file cannot back: they are refused before their buffers are made, within a small budget.
#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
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

// ---- kinds the tools cannot make, and headers that claim too much ----

using Bytes = std::vector<std::uint8_t>;

// Every row of a picture, or why it would not open or read.
struct Decoded {
    std::int32_t width = 0, height = 0;
    Bytes rgb;
    std::string error, warning;
    runtime::Fault fault = runtime::Fault::none;
};
Decoded decode(const std::string& path, runtime::MemoryBudget& memory) {
    Decoded d;
    runtime::Failure why;
    const auto image = pictures::openImage(path, why, pictures::ReadLimits{runtime::SizeGuard{}, &memory, nullptr});
    d.error = why.detail, d.fault = why.code;
    if (!image) return d;
    d.width = image->width(), d.height = image->height();
    Bytes row(static_cast<std::size_t>(d.width) * 3);
    for (std::int32_t y = 0; y < d.height; ++y) {
        if (!image->readRow(row.data())) {
            d.error = image->error(), d.fault = image->failure().code;
            return d;
        }
        d.rgb.insert(d.rgb.end(), row.begin(), row.end());
    }
    d.warning = image->warning();
    return d;
}

// libtiff's RGBA interface, as tiff2rgba uses it: the colours over black, top row first. Its
// warnings (old-style JPEG is "deprecated and troublesome") are not printed.
struct QuietWarnings {
    TIFFErrorHandler before = TIFFSetWarningHandler(nullptr);
    ~QuietWarnings() { TIFFSetWarningHandler(before); }
};
Bytes libtiffRgba(const std::string& path) {
    const QuietWarnings quiet;
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tiff) throw std::runtime_error("libtiff cannot open " + path);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(std::size_t{w} * h);
    if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
        throw std::runtime_error("libtiff cannot read " + path);
    Bytes rgb;
    for (const std::uint32_t p : raster)
        rgb.insert(rgb.end(), {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                               static_cast<std::uint8_t>(TIFFGetB(p))});
    return rgb;
}

// The 8-bit value nearest to v of `max`, worked out in floating point (no tie can occur for the
// maxima here, all odd).
std::uint8_t nearest(double v, double max) { return static_cast<std::uint8_t>(std::lround(v * 255.0 / max)); }

// A TIFF written by libtiff: `fields` sets the tags, then each row comes from `row(y, plane, bytes)`
// (planes one after another when separate).
std::string writeWith(const testing_support::TempDir& dir, const std::string& name, const char* mode,
                      const std::function<void(TIFF*)>& fields, std::uint32_t height, std::uint16_t planes,
                      const std::function<void(std::uint32_t, std::uint16_t, Bytes&)>& row) {
    const std::string path = dir.pathOf(name);
    {
        const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), mode), TIFFClose);
        if (!tiff) throw std::runtime_error("cannot write " + path);
        fields(tiff.get());
        TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
        Bytes bytes(static_cast<std::size_t>(TIFFScanlineSize64(tiff.get())));
        for (std::uint16_t p = 0; p < planes; ++p) {
            for (std::uint32_t y = 0; y < height; ++y) {
                row(y, p, bytes);
                if (TIFFWriteScanline(tiff.get(), bytes.data(), y, p) < 0)
                    throw std::runtime_error("cannot write a row of " + path);
            }
        }
    }
    return path;
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }  // in this machine's order

// A classic little-endian TIFF made byte by byte: one directory at 8 holding `entries` (tag, type,
// count, value or offset), then `tail`, whose first byte is at tailAt(entries.size()).
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
constexpr std::uint32_t tailAt(std::size_t entries) { return 8 + 2 + 12 * static_cast<std::uint32_t>(entries) + 4; }
void le(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
Bytes classicTiff(std::vector<Entry> entries, const Bytes& tail, std::uint32_t next = 0) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    Bytes b = {'I', 'I', 42, 0};
    le(b, 8, 4);
    le(b, entries.size(), 2);
    for (const Entry& e : entries) {
        le(b, e.tag, 2);
        le(b, e.type, 2);
        le(b, e.count, 4);
        le(b, e.value, 4);  // a SHORT's value in the first two bytes
    }
    le(b, next, 4);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}
constexpr std::uint16_t kShort = 3, kLong = 4;

// A `width` x `height` RGB image in one tile of `side` x `side`, uncompressed, whose tile holds
// 8 bytes.
Bytes bigTile(std::uint32_t width, std::uint32_t height, std::uint32_t side) {
    const std::uint32_t at = tailAt(11);
    return classicTiff({{256, kLong, 1, width},
                        {257, kLong, 1, height},
                        {258, kShort, 1, 8},
                        {259, kShort, 1, COMPRESSION_NONE},
                        {262, kShort, 1, PHOTOMETRIC_RGB},
                        {277, kShort, 1, 3},
                        {284, kShort, 1, PLANARCONFIG_CONTIG},
                        {322, kLong, 1, side},
                        {323, kLong, 1, side},
                        {324, kLong, 1, at},
                        {325, kLong, 1, 8}},
                       Bytes(8, 0));
}

// 2 x 2 RGB in planes apart, a strip a row (six strips of 2 bytes), whose RowsPerStrip of 2^31 + 1
// says one strip a plane: as Pillow's tiff_overflow_rows_per_strip.tif.
Bytes overflowingRowsPerStrip() {
    const std::uint32_t offsets = tailAt(10), counts = offsets + 24, pixels = counts + 24;
    Bytes tail;
    for (std::uint32_t i = 0; i < 6; ++i) le(tail, pixels + 2 * i, 4);
    for (int i = 0; i < 6; ++i) le(tail, 2, 4);
    for (std::uint8_t i = 0; i < 12; ++i) tail.push_back(static_cast<std::uint8_t>(20 * i));
    return classicTiff({{256, kLong, 1, 2},
                        {257, kLong, 1, 2},
                        {258, kShort, 1, 8},
                        {259, kShort, 1, COMPRESSION_NONE},
                        {262, kShort, 1, PHOTOMETRIC_RGB},
                        {273, kLong, 6, offsets},
                        {277, kShort, 1, 3},
                        {278, kLong, 1, 0x80000001u},
                        {279, kLong, 6, counts},
                        {284, kShort, 1, PLANARCONFIG_SEPARATE}},
                       tail);
}

// A 1 x 1 grey page whose link starts a chain of `more` directories of no entries, six bytes each
// (the last links to `last`, 0 for none).
Bytes chainOfPages(std::uint32_t more, std::uint32_t last = 0) {
    const std::uint32_t pixelAt = tailAt(8), firstLink = pixelAt + 2;
    Bytes b = classicTiff({{256, kLong, 1, 1},
                           {257, kLong, 1, 1},
                           {258, kShort, 1, 8},
                           {259, kShort, 1, COMPRESSION_NONE},
                           {262, kShort, 1, PHOTOMETRIC_MINISBLACK},
                           {273, kLong, 1, pixelAt},
                           {278, kLong, 1, 1},
                           {279, kLong, 1, 1}},
                          {0x80, 0}, more ? firstLink : last);
    b.reserve(b.size() + 6 * std::size_t{more});
    for (std::uint32_t i = 0; i < more; ++i) {
        const auto at = static_cast<std::uint32_t>(b.size());
        le(b, 0, 2);
        le(b, i + 1 < more ? at + 6 : last, 4);
    }
    return b;
}

// A baseline JPEG of 32 x 16 (YCbCr, 2 x 2 subsampled), in blocks of one colour each.
constexpr std::uint8_t kBlocks[2][3] = {{200, 40, 40}, {30, 90, 220}};
Bytes jpegOfBlocks() {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 32, c.image_height = 16, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row(32 * 3);
    for (int x = 0; x < 32; ++x) std::memcpy(&row[3 * x], kBlocks[x / 16], 3);
    for (int y = 0; y < 16; ++y) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    Bytes jpeg(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return jpeg;
}
// Old-style JPEG (compression 6): the whole JPEG file as its one strip, found through
// JPEGInterchangeFormat as the writers of the time had it.
Bytes oldStyleJpegTiff() {
    const Bytes jpeg = jpegOfBlocks();
    const std::uint32_t at = tailAt(13), length = static_cast<std::uint32_t>(jpeg.size());
    return classicTiff({{256, kLong, 1, 32},
                        {257, kLong, 1, 16},
                        {258, kShort, 1, 8},
                        {259, kShort, 1, COMPRESSION_OJPEG},
                        {262, kShort, 1, PHOTOMETRIC_YCBCR},
                        {273, kLong, 1, at},
                        {277, kShort, 1, 3},
                        {278, kLong, 1, 16},
                        {279, kLong, 1, length},
                        {284, kShort, 1, PLANARCONFIG_CONTIG},
                        {513, kLong, 1, at},
                        {514, kLong, 1, length},
                        {530, kShort, 2, 2 | 2u << 16}},
                       jpeg);
}

// LogLuv (or LogL): XYZ (or Y) in floating point, which libtiff's SGILog codec encodes.
std::string logLuminance(const testing_support::TempDir& dir, const std::string& name, std::uint16_t photometric,
                         std::uint16_t compression) {
    const std::uint16_t samples = photometric == PHOTOMETRIC_LOGLUV ? 3 : 1;
    return writeWith(
        dir, name, "w",
        [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 12);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
            TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
            TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            if (compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
        },
        5, 1,
        [&](std::uint32_t y, std::uint16_t, Bytes& row) {
            for (std::uint32_t x = 0; x < 12; ++x) {
                // From black to beyond white, and colours between.
                const float xyz[3] = {0.08f * x * (1 + y % 2), 0.09f * x, 0.07f * x * (1 + y % 3)};
                std::memcpy(row.data() + 4 * samples * x, samples == 3 ? xyz : xyz + 1, 4 * samples);
            }
        });
}

// Palette TIFFs at every depth: index (x + 5y) mod 2^bits, a colour map of 16-bit entries.
std::string paletteTiff(const testing_support::TempDir& dir, const std::string& name, std::uint16_t bits,
                        const char* mode, std::uint32_t tile = 0) {
    const std::uint32_t entries = 1u << bits;
    std::vector<std::uint16_t> r(entries), g(entries), b(entries);
    for (std::uint32_t i = 0; i < entries; ++i) {
        r[i] = static_cast<std::uint16_t>(i * 7919u), g[i] = static_cast<std::uint16_t>(65535u - i * 131u);
        b[i] = static_cast<std::uint16_t>(i * 257u * 3u);
    }
    const auto fields = [&](TIFF* t) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 21);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, tile ? COMPRESSION_LZW : COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        if (tile) {
            TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        }
    };
    const auto index = [&](std::uint32_t x, std::uint32_t y) { return (x + 5 * y) % entries; };
    const std::string path = dir.pathOf(name);
    if (tile) {
        const std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), mode), TIFFClose);
        fields(t.get());
        TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, 7);
        std::vector<std::uint16_t> samples(std::size_t{tile} * tile);
        for (std::uint32_t ty = 0; ty < 7; ty += tile) {
            for (std::uint32_t tx = 0; tx < 21; tx += tile) {
                for (std::uint32_t i = 0; i < tile * tile; ++i)
                    samples[i] = static_cast<std::uint16_t>(index(tx + i % tile, ty + i / tile));
                TIFFWriteTile(t.get(), samples.data(), tx, ty, 0, 0);
            }
        }
    } else {
        writeWith(dir, name, mode, fields, 7, 1, [&](std::uint32_t y, std::uint16_t, Bytes& row) {
            std::fill(row.begin(), row.end(), 0);
            for (std::uint32_t x = 0; x < 21; ++x) {
                const std::uint32_t v = index(x, y);
                if (bits == 16) {
                    put16(row, 2 * x, static_cast<std::uint16_t>(v));
                } else {
                    const std::uint32_t bit = x * bits;
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | v << (8 - bits - bit % 8));
                }
            }
        });
    }
    return path;
}
Bytes paletteExpected(std::uint16_t bits) {
    const std::uint32_t entries = 1u << bits;
    Bytes rgb;
    for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t x = 0; x < 21; ++x) {
            const std::uint32_t i = (x + 5 * y) % entries;
            rgb.push_back(nearest(static_cast<std::uint16_t>(i * 7919u), 65535));
            rgb.push_back(nearest(static_cast<std::uint16_t>(65535u - i * 131u), 65535));
            rgb.push_back(nearest(static_cast<std::uint16_t>(i * 257u * 3u), 65535));
        }
    }
    return rgb;
}

// RGB (or grey) with alpha as its last sample, 9 x 4 pixels: alpha (x * 61 + 7y) and colour
// (x * 37 + 50c + 11y) of 255, scaled to full scale 2^bits - 1; associated alpha's colours are
// that colour times alpha, as stored (never above alpha).
std::uint32_t alphaAt(std::uint32_t x, std::uint32_t y, std::uint32_t max) {
    return (x * 61 + 7 * y) % 256 * (max / 255);
}
std::uint32_t colourAt(std::uint32_t x, std::uint32_t y, std::uint32_t c, std::uint32_t max, bool associated) {
    const std::uint32_t colour = (x * 37 + 50 * c + 11 * y) % 256 * (max / 255);
    return associated ? (colour * alphaAt(x, y, max) + max / 2) / max : colour;
}
std::string alphaTiff(const testing_support::TempDir& dir, const std::string& name, std::uint16_t colours,
                      std::uint16_t bits, std::uint16_t kind, bool separate) {
    const std::uint32_t max = (1u << bits) - 1;
    const std::uint16_t samples = colours + 1;
    return writeWith(
        dir, name, "w",
        [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 9);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, colours == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
            TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        },
        4, separate ? samples : 1,
        [&](std::uint32_t y, std::uint16_t plane, Bytes& row) {
            for (std::uint32_t x = 0; x < 9; ++x) {
                for (std::uint16_t s = 0; s < (separate ? 1 : samples); ++s) {
                    const std::uint16_t sample = separate ? plane : s;
                    const std::uint32_t v = sample == colours
                                                ? alphaAt(x, y, max)
                                                : colourAt(x, y, sample, max, kind == EXTRASAMPLE_ASSOCALPHA);
                    const std::size_t i = separate ? x : std::size_t{x} * samples + s;
                    if (bits == 16) {
                        put16(row, 2 * i, static_cast<std::uint16_t>(v));
                    } else {
                        row[i] = static_cast<std::uint8_t>(v);
                    }
                }
            }
        });
}
// Associated alpha: the colours are already over black. Unassociated: colour times alpha.
Bytes alphaExpected(std::uint16_t colours, std::uint16_t bits, bool associated) {
    const double max = (1u << bits) - 1;
    Bytes rgb;
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 9; ++x) {
            for (std::uint32_t c = 0; c < 3; ++c) {
                const auto m = static_cast<std::uint32_t>(max);
                const double v = colourAt(x, y, colours == 3 ? c : 0, m, associated), a = alphaAt(x, y, m);
                rgb.push_back(nearest(associated ? v : v * a / max, max));
            }
        }
    }
    return rgb;
}

TEST(TiffReader, ReadsKindsOtherDecodersRead) {
    const testing_support::TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
        std::function<Bytes(const std::string&)> expected;  // from the file made
    };
    const auto fixed = [](Bytes b) { return [b](const std::string&) { return b; }; };
    const Case cases[] = {
        // Palettes of any depth, through their colour maps' 16-bit entries.
        {"palette 16 bits", [&] { return paletteTiff(dir, "p16.tif", 16, "w"); }, fixed(paletteExpected(16))},
        {"palette 16 bits, most significant first", [&] { return paletteTiff(dir, "p16b.tif", 16, "wb"); },
         fixed(paletteExpected(16))},
        {"palette 16 bits in LZW tiles", [&] { return paletteTiff(dir, "p16t.tif", 16, "w", 16); },
         fixed(paletteExpected(16))},
        {"palette 2 bits", [&] { return paletteTiff(dir, "p2.tif", 2, "w"); }, fixed(paletteExpected(2))},
        {"palette 8 bits", [&] { return paletteTiff(dir, "p8.tif", 8, "w"); }, fixed(paletteExpected(8))},
        // Associated alpha is taken as stored; unassociated is composited onto black.
        {"RGB, associated alpha, 8 bits", [&] { return alphaTiff(dir, "a8.tif", 3, 8, EXTRASAMPLE_ASSOCALPHA, false); },
         fixed(alphaExpected(3, 8, true))},
        {"RGB, associated alpha, 16 bits",
         [&] { return alphaTiff(dir, "a16.tif", 3, 16, EXTRASAMPLE_ASSOCALPHA, false); },
         fixed(alphaExpected(3, 16, true))},
        {"RGB, associated alpha, separate planes",
         [&] { return alphaTiff(dir, "a8s.tif", 3, 8, EXTRASAMPLE_ASSOCALPHA, true); },
         fixed(alphaExpected(3, 8, true))},
        {"grey, associated alpha, 16 bits",
         [&] { return alphaTiff(dir, "ga16.tif", 1, 16, EXTRASAMPLE_ASSOCALPHA, false); },
         fixed(alphaExpected(1, 16, true))},
        {"RGB, unassociated alpha, 8 bits",
         [&] { return alphaTiff(dir, "u8.tif", 3, 8, EXTRASAMPLE_UNASSALPHA, false); },
         fixed(alphaExpected(3, 8, false))},
        {"RGB, unassociated alpha, 16 bits",
         [&] { return alphaTiff(dir, "u16.tif", 3, 16, EXTRASAMPLE_UNASSALPHA, false); },
         fixed(alphaExpected(3, 16, false))},
        // As libtiff's RGBA interface reads them, which is how tiff2rgba and ImageMagick do.
        {"LogLuv, SGILog", [&] { return logLuminance(dir, "luv.tif", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG); },
         libtiffRgba},
        {"LogLuv, SGILog24", [&] { return logLuminance(dir, "luv24.tif", PHOTOMETRIC_LOGLUV, COMPRESSION_SGILOG24); },
         libtiffRgba},
        {"LogL, SGILog", [&] { return logLuminance(dir, "logl.tif", PHOTOMETRIC_LOGL, COMPRESSION_SGILOG); },
         libtiffRgba},
        {"old-style JPEG", [&] { return dir.write("ojpeg.tif", oldStyleJpegTiff()); }, libtiffRgba},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make();
        runtime::MemoryBudget memory(std::uint64_t{16} << 20);
        const Decoded d = decode(path, memory);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.warning, "");
        EXPECT_EQ(d.rgb, c.expected(path));
    }
}

// libtiff's RGBA interface decodes the JPEG that libjpeg encoded: the blocks keep their colours.
TEST(TiffReader, OldStyleJpegKeepsItsColours) {
    const testing_support::TempDir dir;
    runtime::MemoryBudget memory(std::uint64_t{16} << 20);
    const Decoded d = decode(dir.write("ojpeg.tif", oldStyleJpegTiff()), memory);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.rgb.size(), std::size_t{32} * 16 * 3);
    for (std::size_t i = 0; i < d.rgb.size(); ++i) {
        const int expected = kBlocks[(i / 3) % 32 / 16][i % 3];
        EXPECT_NEAR(d.rgb[i], expected, 6) << "byte " << i;
    }
}

TEST(TiffReader, RefusesWhatItCannotReadByName) {
    const testing_support::TempDir dir;
    Bytes manySamples = classicTiff({{256, kLong, 1, 65535},
                                     {257, kLong, 1, 900},
                                     {258, kShort, 1, 8},
                                     {259, kShort, 1, COMPRESSION_ADOBE_DEFLATE},
                                     {262, kShort, 1, PHOTOMETRIC_MINISBLACK},
                                     {273, kLong, 1, tailAt(9)},
                                     {277, kShort, 1, 65535},
                                     {278, kLong, 1, 40},
                                     {279, kLong, 1, 8}},
                                    Bytes(8, 0));
    const struct {
        const char* name;
        std::function<std::string()> make;
        const char* reason;
        runtime::Fault fault;
    } cases[] = {
        {"LogLuv, uncompressed",
         [&] { return logLuminance(dir, "luv-none.tif", PHOTOMETRIC_LOGLUV, COMPRESSION_NONE); },
         "LogLuv TIFFs are not supported unless SGILog compressed in one plane", runtime::Fault::unsupported},
        {"LogL, uncompressed", [&] { return logLuminance(dir, "logl-none.tif", PHOTOMETRIC_LOGL, COMPRESSION_NONE); },
         "LogL TIFFs are not supported unless SGILog compressed in one plane", runtime::Fault::unsupported},
        // As Pillow's libtiff_segfault.tif: 65535 samples of 65535 pixels a row, 4 GB a row.
        {"65535 samples a pixel", [&] { return dir.write("samples.tif", manySamples); },
         "TIFFs of more than 64 samples a pixel are not supported (this one says 65535)", runtime::Fault::unsupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::MemoryBudget memory(std::uint64_t{16} << 20);
        const Decoded d = decode(c.make(), memory);
        EXPECT_EQ(d.error, c.reason);
        EXPECT_EQ(d.fault, c.fault);
    }
}

// Headers whose claims the file's bytes cannot back: each refused, within 512 MB, before a
// buffer of the size claimed is made (a tile of 32768 x 32768 is 3.2 GB); their reasons are
// libtiff's on the data, or the guard's, never the budget's.
TEST(TiffReader, ClaimsTheFileCannotBackCostLittle) {
    const testing_support::TempDir dir;
    const struct {
        const char* name;
        Bytes file;
        const char* reason;  // its start
        runtime::Fault fault;
    } cases[] = {
        {"16 x 16 in a tile of 32768", bigTile(16, 16, 32768),
         "damaged TIFF data: Not enough data for scanline 0, expected a request for at most 8 bytes, got a request "
         "for 1572864 bytes",
         runtime::Fault::damaged},
        {"16 x 16 in a tile of 40000", bigTile(16, 16, 40000), "damaged TIFF data: Not enough data for scanline 0",
         runtime::Fault::damaged},
        {"40000 x 16 in a tile of 40000", bigTile(40000, 16, 40000),
         "damaged TIFF data: Not enough data for scanline 0", runtime::Fault::damaged},
        // The tile's rows inside the image alone are 4.8 GB: the guard refuses that from 154 bytes.
        {"16 x 40000 in a tile of 40000", bigTile(16, 40000, 40000),
         "a tiled TIFF is read a row of tiles at a time: 4.8 GB from 154 bytes of input is over 1000 times its size",
         runtime::Fault::tooLarge},
        // libtiff reads a stored strip by its rows' size, past its byte count: the next plane's bytes.
        {"a RowsPerStrip that overflows", overflowingRowsPerStrip(),
         "damaged TIFF data: a strip at row 0 holds too few bytes", runtime::Fault::damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::MemoryBudget memory(std::uint64_t{512} << 20);
        const Decoded d = decode(dir.write("claims.tif", c.file), memory);
        EXPECT_EQ(d.error.substr(0, std::string(c.reason).size()), c.reason) << d.error;
        EXPECT_EQ(d.fault, c.fault);
    }
}

// Of the pages after the first only so many are counted, by their links: a chain of a million
// costs what ten thousand do. Loops end the count as libtiff ends it.
TEST(TiffReader, CountsPagesSoFarOnly) {
    const testing_support::TempDir dir;
    const struct {
        const char* name;
        Bytes file;
        const char* warning;
    } cases[] = {
        {"one page", chainOfPages(0), ""},
        {"three pages", chainOfPages(2), "the file holds 3 images; the pair has the first"},
        {"a link back to the first", chainOfPages(1, 8), "the file holds 2 images; the pair has the first"},
        {"a link past the file's end", chainOfPages(1, 1u << 30), "the file holds 2 images; the pair has the first"},
        {"10000 pages", chainOfPages(9999), "the file holds 10000 images; the pair has the first"},
        {"10001 pages", chainOfPages(10000), "the file holds more than 10000 images; the pair has the first"},
        {"999999 pages", chainOfPages(999998), "the file holds more than 10000 images; the pair has the first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime::MemoryBudget memory(std::uint64_t{16} << 20);
        const Decoded d = decode(dir.write("pages.tif", c.file), memory);
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.rgb, Bytes(3, 0x80));
        EXPECT_EQ(d.warning, c.warning);
    }
}

}  // namespace

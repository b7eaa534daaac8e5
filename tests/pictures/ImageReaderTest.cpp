#include "pictures/ImageReader.h"

#if defined(_WIN32)
#include "pictures/ImageWriters.h"
#endif

#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#if LRGB_HAVE_PNG
#include "layouts/PngContainer.h"

#include <png.h>
#include <zlib.h>
#endif

namespace {

using F = runtime::Fault;

#if defined(_WIN32)
constexpr const char* kNotAPicture = "not a PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM image";
#elif LRGB_HAVE_GIF && LRGB_HAVE_WEBPDEMUX
constexpr const char* kNotAPicture = "not a PNG, JPEG, TIFF, GIF, WebP, BMP or PPM/PGM/PBM image";
#elif LRGB_HAVE_GIF
constexpr const char* kNotAPicture = "not a PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM image";
#elif LRGB_HAVE_WEBPDEMUX
constexpr const char* kNotAPicture = "not a PNG, JPEG, TIFF, WebP, BMP or PPM/PGM/PBM image";
#else
constexpr const char* kNotAPicture = "not a PNG, JPEG, TIFF, BMP or PPM/PGM/PBM image";
#endif

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// All rows of a picture, or the reason it would not open or read.
struct Decoded {
    std::int32_t width = 0, height = 0;
    Bytes rgb;
    std::string error;
    runtime::Fault fault = runtime::Fault::none;
};
Decoded decode(const testing_support::TempDir& dir, const std::string& name, const Bytes& file,
               const pictures::ReadLimits& limits = {}) {
    Decoded d;
    runtime::Failure why;
    const auto image = pictures::openImage(dir.write(name, file), why, limits);
    d.error = why.detail, d.fault = why.code;
    if (!image) return d;
    d.width = image->width();
    d.height = image->height();
    Bytes row(static_cast<std::size_t>(d.width) * 3);
    for (std::int32_t y = 0; y < d.height; ++y) {
        if (!image->readRow(row.data())) {
            d.error = image->error(), d.fault = image->failure().code;
            return d;
        }
        d.rgb.insert(d.rgb.end(), row.begin(), row.end());
    }
    if (image->readRow(row.data())) d.error = "a row past the last";
    return d;
}

// A BMP with a 40-byte info header (or `infoSize` bytes, zero-filled past 40), then `extra`
// (masks, palette), then the pixels at once.
Bytes bmp(std::int32_t width, std::int32_t height, unsigned bits, std::uint32_t compression, const Bytes& extra,
          const Bytes& pixels, std::uint32_t infoSize = 40, std::uint32_t colours = 0) {
    Bytes info;
    put32(info, infoSize);
    put32(info, static_cast<std::uint32_t>(width));
    put32(info, static_cast<std::uint32_t>(height));
    put16(info, 1);
    put16(info, bits);
    put32(info, compression);
    put32(info, static_cast<std::uint32_t>(pixels.size()));
    put32(info, 2835);
    put32(info, 2835);
    put32(info, colours);
    put32(info, 0);
    info.resize(infoSize, 0);
    Bytes file = text("BM");
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + extra.size());
    put32(file, offset + static_cast<std::uint32_t>(pixels.size()));
    put32(file, 0);
    put32(file, offset);
    return file + info + extra + pixels;
}
// Palette entries are blue, green, red, zero.
Bytes palette(std::initializer_list<std::array<std::uint8_t, 3>> rgbs) {
    Bytes b;
    for (const auto& c : rgbs) b.insert(b.end(), {c[2], c[1], c[0], 0});
    return b;
}
Bytes masks(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    for (std::uint32_t w : words) put32(b, w);
    return b;
}

const Bytes kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kBlack = {0, 0, 0}, kWhite = {255, 255, 255};
Bytes pixels(std::initializer_list<Bytes> list) {
    Bytes b;
    for (const auto& p : list) b.insert(b.end(), p.begin(), p.end());
    return b;
}

struct Case {
    const char* what;
    Bytes file;
    std::int32_t width, height;
    Bytes rgb;  // top row first
};

void expectAll(const std::vector<Case>& cases, const char* name) {
    testing_support::TempDir dir;
    for (const auto& c : cases) {
        const Decoded d = decode(dir, name, c.file);
        EXPECT_EQ(d.error, "") << c.what;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        EXPECT_EQ(d.rgb, c.rgb) << c.what;
    }
}

TEST(ImageReaders, BmpKinds) {
    // 3 x 2, 24 bits: 9 bytes a row and 3 of padding; the file's first row is the bottom one.
    const Bytes bgrRows = {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9,  // red green blue
                           1, 2, 3,   4, 5,   6, 7,   8, 9, 0, 0, 0};
    const Bytes topRow = {255, 0, 0, 0, 255, 0, 0, 0, 255}, bottomRow = {3, 2, 1, 6, 5, 4, 9, 8, 7};
    // 16 bits, 5-5-5: red 31, green 11 (90.48 rounds to 90), blue 1 (8.2 to 8).
    const std::uint32_t w555 = 31u << 10 | 11u << 5 | 1u;
    // 5-6-5 by bit fields: green 11 of 63 is 44.52, so 45 (repeating its top bits gives 44).
    const std::uint32_t w565 = 5u << 11 | 11u << 5 | 31u;
    Bytes words16;
    put16(words16, w555);
    put16(words16, 0);
    Bytes words565;
    put16(words565, w565);
    put16(words565, 0);
    // 32 bits with alpha: white at half (128 of 255 is 128), red at none, blue whole.
    const Bytes argb = {255, 255, 255, 128, 0, 0, 255, 0, 255, 0, 0, 255};
    Bytes core = text("BM");  // OS/2: a 12-byte header, 3-byte palette entries, 2 x 1 at 8 bits
    put32(core, 14 + 12 + 6 + 4);
    put32(core, 0);
    put32(core, 14 + 12 + 6);
    put32(core, 12);
    put16(core, 2);
    put16(core, 1);
    put16(core, 1);
    put16(core, 8);
    core = core + Bytes{0, 0, 255, 255, 0, 0} + Bytes{0, 1, 0, 0};

    const std::vector<Case> cases = {
        {"24 bits, bottom row first", bmp(3, 2, 24, 0, {}, bgrRows), 3, 2, bottomRow + topRow},
        {"24 bits, top row first", bmp(3, -2, 24, 0, {}, bgrRows), 3, 2, topRow + bottomRow},
        {"24 bits, no padding after the last row", bmp(3, 1, 24, 0, {}, Bytes(bgrRows.begin(), bgrRows.begin() + 9)), 3,
         1, topRow},
        {"1 bit, a row of 10 over two bytes", bmp(10, 1, 1, 0, palette({{255, 0, 0}, {0, 0, 255}}), {0xA5, 0x80, 0, 0}),
         10, 1, pixels({kBlue, kRed, kBlue, kRed, kRed, kBlue, kRed, kBlue, kBlue, kRed})},
        {"4 bits, an index past a short palette is black",
         bmp(3, 1, 4, 0, palette({{255, 0, 0}, {0, 255, 0}}), {0x10, 0x70, 0, 0}, 40, 2), 3, 1,
         pixels({kGreen, kRed, kBlack})},
        {"8 bits",
         bmp(2, 1, 8, 0, palette({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}), {2, 0, 0, 0}, 40, 3),
         2,
         1,
         {7, 8, 9, 1, 2, 3}},
        {"16 bits, 5-5-5 by default", bmp(1, 1, 16, 0, {}, words16), 1, 1, {255, 90, 8}},
        {"16 bits, 5-6-5 by bit fields",
         bmp(1, 1, 16, 3, masks({0xF800, 0x07E0, 0x001F}), words565),
         1,
         1,
         {41, 45, 255}},
        {"32 bits, the fourth byte unused", bmp(2, 1, 32, 0, {}, {3, 2, 1, 77, 6, 5, 4, 0}), 2, 1, {1, 2, 3, 4, 5, 6}},
        {"32 bits, alpha onto black (header of 124 bytes)",
         [&] {
             Bytes f = bmp(3, 1, 32, 3, {}, argb, 124);
             const Bytes m = masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000});
             std::copy(m.begin(), m.end(), f.begin() + 14 + 40);
             return f;
         }(),
         3, 1, pixels({{128, 128, 128}, kBlack, kBlue})},
        {"32 bits, alpha by compression 6 after a 40-byte header",
         bmp(3, 1, 32, 6, masks({0xFF0000, 0xFF00, 0xFF, 0xFF000000}), argb), 3, 1,
         pixels({{128, 128, 128}, kBlack, kBlue})},
        {"OS/2 header", core, 2, 1, pixels({kRed, kBlue})},
    };
    expectAll(cases, "kinds.bmp");
}

TEST(ImageReaders, BmpRunLengths) {
    const Bytes four = palette({{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    // 4 x 3, 8 bits, bottom row first: a run of 2 and a literal of 3 cut to the width; a move
    // right 1 and up 1 that skips the rest of a row and the start of the next; then the end of
    // the image, leaving the rest of the top row black.
    const Bytes rle8 = {2, 1, 0, 3, 2, 3, 1, 0,  // red red, literal green blue red (+1 pad byte)
                        0, 0,                    // end of row: row 0 is red red green blue
                        1, 3, 0, 2, 1, 1,        // blue, then move right 1 and up 1
                        2, 2,                    // row 2 from x 2: green green
                        0, 1};
    // 8 x 1, 4 bits: a run of 3 alternating 1 and 2, a literal of 5 (3 bytes, 1 pad byte).
    const Bytes rle4 = {3, 0x12, 0, 5, 0x31, 0x23, 0x10, 0, 0, 1};
    const Bytes dim = {10, 20, 30}, dimmer = {1, 2, 3};
    // 5 x 2, 24 bits (OS/2 2.x, compression 4), bottom row first: a run of 2 reds, a literal of 3
    // pixels (9 bytes, 1 pad byte), the end of the row; a move right 1, a run of 1, the end of
    // the image. Each value is blue, green, red.
    const Bytes rle24 = {2, 0, 0, 255,                              // red red
                         0, 3, 0, 255, 0, 255, 0,  0,  3, 2, 1, 0,  // green blue (1, 2, 3), pad
                         0, 0,                                      // end of row
                         0, 2, 1, 0,   1, 30,  20, 10,              // right 1, then (10, 20, 30)
                         0, 1};
    // A literal of 4 pixels is 12 bytes: no padding.
    const Bytes rle24even = {0, 4, 255, 0, 0, 0, 0, 255, 0, 255, 0, 1, 2, 3, 0, 1};
    const std::vector<Case> cases = {
        {"RLE8", bmp(4, 3, 8, 1, four, rle8, 40, 4), 4, 3,
         pixels({kBlack, kBlack, kGreen, kGreen,  // entered by the move, at x 2
                 kBlue, kBlack, kBlack, kBlack,   // left by the move
                 kRed, kRed, kGreen, kBlue})},    // the first row in the file
        {"RLE8 ending without an end of row", bmp(1, 1, 8, 1, four, {1, 3, 0, 1}, 40, 4), 1, 1, kBlue},
        {"RLE4", bmp(8, 1, 4, 2, four, rle4, 40, 4), 8, 1,
         pixels({kRed, kGreen, kRed, kBlue, kRed, kGreen, kBlue, kRed})},
        {"RLE8 top row first", bmp(1, -2, 8, 1, four, {1, 1, 0, 0, 1, 2, 0, 1}, 40, 4), 1, 2, kRed + kGreen},
        {"RLE24 (OS/2 2.x)", bmp(5, 2, 24, 4, {}, rle24, 64), 5, 2,
         pixels({kBlack, dim, kBlack, kBlack, kBlack,   // entered by the move, left at the end of the image
                 kRed, kRed, kGreen, kBlue, dimmer})},  // the first row in the file
        {"RLE24, a literal of even length", bmp(4, 1, 24, 4, {}, rle24even, 64), 4, 1,
         pixels({kBlue, kRed, kGreen, {3, 2, 1}})},  // (1, 2, 3) as blue, green, red
    };
    expectAll(cases, "runs.bmp");
}

// Damaged data that still makes a picture is said: an end of image before the last row (the
// rest is black), runs past a row's end (cut), indexes past the palette (black).
TEST(ImageReaders, BmpDamageThatPacksWarns) {
    testing_support::TempDir dir;
    const Bytes two = palette({{0, 0, 0}, {255, 0, 0}});
    const struct {
        const char* what;
        Bytes file;
        const char* warning;
    } cases[] = {
        {"ends at once", bmp(1, 3, 8, 1, two, {0, 1}),
         "the run-length data ends the image after 1 of its 3 rows; the other 2 are black"},
        {"ends in its second row", bmp(1, 3, 8, 1, two, {1, 1, 0, 0, 0, 1}),
         "the run-length data ends the image after 2 of its 3 rows; the other 1 are black"},
        {"ends in its last row", bmp(1, 3, 8, 1, two, {1, 1, 0, 0, 1, 1, 0, 0, 0, 1}), ""},
        {"moves past its last row", bmp(1, 3, 8, 1, two, {0, 2, 0, 5, 0, 1}), ""},
        {"runs past its row", bmp(1, 3, 8, 1, two, {1, 1, 0, 0, 2, 1, 0, 0, 1, 1, 0, 1}),
         "the run-length data runs past the end of a row; the rest is cut"},
        {"runs past its row, then ends early", bmp(1, 3, 8, 1, two, {2, 1, 0, 1}),
         "the run-length data ends the image after 1 of its 3 rows; the other 2 are black"},
        {"a run indexes past the palette", bmp(1, 3, 8, 1, two, {1, 1, 0, 0, 1, 2, 0, 0, 1, 1, 0, 1}),
         "pixels index past the palette's 2 colours; they are black"},
        {"a row indexes past the palette", bmp(1, 3, 8, 0, two, {1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0}),
         "pixels index past the palette's 2 colours; they are black"},
        {"every index in the palette", bmp(1, 3, 8, 0, two, {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}), ""},
    };
    for (const auto& c : cases) {
        runtime::Failure why;
        const auto image = pictures::openImage(dir.write("runs.bmp", c.file), why);
        ASSERT_NE(image, nullptr) << c.what << ": " << why.detail;
        Bytes row(3);
        for (int y = 0; y < 3; ++y) ASSERT_TRUE(image->readRow(row.data())) << c.what << ": " << image->error();
        EXPECT_EQ(image->warning(), c.warning) << c.what;
    }
}

// A run's jobs share one budget: a job waits while another holds what it needs, gives up when
// interrupted meanwhile, and fails at once when the budget could never hold it.
TEST(ImageReaders, RunLengthIndexSharesTheBudget) {
    testing_support::TempDir dir;
    // 1 x 1000, each row a run and an end of row: an index of 1000 entries, 16 bytes each.
    Bytes runs;
    for (int y = 0; y < 1000; ++y) runs.insert(runs.end(), {1, 1, 0, 0});
    const std::string path = dir.write("runs.bmp", bmp(1, 1000, 8, 1, palette({{0, 0, 0}, {255, 0, 0}}), runs));
    runtime::MemoryBudget memory(20000);
    std::atomic<bool> cancelled{false};
    const pictures::ReadLimits limits{runtime::SizeGuard{true}, &memory, &cancelled};

    runtime::Failure why;
    auto first = pictures::openImage(path, why, limits);
    ASSERT_NE(first, nullptr) << why.detail;
    const auto openMeanwhile = [&](std::unique_ptr<pictures::ImageReader>& image, runtime::Failure& reason,
                                   std::atomic<bool>& done) {
        return std::thread([&] {
            image = pictures::openImage(path, reason, limits);
            done = true;
        });
    };
    std::unique_ptr<pictures::ImageReader> second;
    runtime::Failure secondWhy;
    std::atomic<bool> secondDone{false};
    std::thread waiter = openMeanwhile(second, secondWhy, secondDone);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(secondDone.load()) << "a second job took memory the first one holds: " << secondWhy.detail;
    first.reset();
    waiter.join();
    EXPECT_NE(second, nullptr) << secondWhy.detail;

    std::unique_ptr<pictures::ImageReader> third;
    runtime::Failure thirdWhy;
    std::atomic<bool> thirdDone{false};
    std::thread interrupted = openMeanwhile(third, thirdWhy, thirdDone);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancelled = true;
    interrupted.join();
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(thirdWhy.detail, "interrupted");
    EXPECT_EQ(thirdWhy.code, F::interrupted);

    runtime::MemoryBudget small(999);
    EXPECT_EQ(pictures::openImage(path, why, pictures::ReadLimits{runtime::SizeGuard{true}, &small, nullptr}), nullptr);
    EXPECT_EQ(why.detail,
              "a run-length BMP is indexed by row while read: it needs 16.0 KB of memory, more than the 999 "
              "bytes a run may use");
}

#if !defined(_WIN32)
// A pipe is read whole before the picture is judged, so a format that seeks (BMP, bottom row
// first) reads from it as from a file; opening one never waits for its writer.
TEST(ImageReaders, PipesAndOtherFiles) {
    testing_support::TempDir dir;
    const Bytes picture = bmp(2, 2, 24, 0, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 0});
    const std::string fifo = dir.pathOf("picture.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    });
    runtime::Failure why;
    const auto image = pictures::openImage(fifo, why);
    writer.join();
    ASSERT_NE(image, nullptr) << why.detail;
    Bytes rows(12);
    ASSERT_TRUE(image->readRow(rows.data()) && image->readRow(rows.data() + 6)) << image->error();
    EXPECT_EQ(rows, pixels({kBlue, kBlack, kRed, kGreen}));

    // No writer ever comes: an interruption ends the wait.
    const std::string lonely = dir.pathOf("lonely.ppm");
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    std::atomic<bool> cancelled{false};
    std::thread interrupter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancelled = true;
    });
    EXPECT_EQ(pictures::openImage(lonely, why, pictures::ReadLimits{runtime::SizeGuard{true}, nullptr, &cancelled}),
              nullptr);
    interrupter.join();
    EXPECT_EQ(why.detail, "interrupted");

    // A writer that never writes: the wait ends, and says why.
    const std::string silent = dir.pathOf("silent.png");
    ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
    std::thread holder([&] {
        std::ofstream out(silent, std::ios::binary);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    });
    pictures::ReadLimits patient;
    patient.pipeWait = std::chrono::milliseconds(300);
    EXPECT_EQ(pictures::openImage(silent, why, patient), nullptr);
    EXPECT_EQ(why.detail, "nothing came through the pipe in 300 ms (does anything write to it?)");
    holder.join();

    // Endless bytes that start no picture are read no further than their start. The writer then
    // meets a closed pipe: a failed write for it, as for the command line, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string zeros = dir.pathOf("zeros.png");
    ASSERT_EQ(mkfifo(zeros.c_str(), 0600), 0);
    std::atomic<bool> answered{false};
    std::thread endless([&] {
        std::ofstream out(zeros, std::ios::binary);
        const std::vector<char> block(1 << 16, 0);
        while (!answered && out.write(block.data(), static_cast<std::streamsize>(block.size()))) {}
    });
    EXPECT_EQ(pictures::openImage(zeros, why), nullptr);
    answered = true;
    EXPECT_EQ(why.detail, kNotAPicture);
    EXPECT_EQ(why.code, F::unsupported);
    endless.join();

    for (const char* other : {"/dev/null", "/"}) {
        EXPECT_EQ(pictures::openImage(other, why), nullptr) << other;
        EXPECT_EQ(why.detail, "it is not a file or a pipe (a folder or a device, say)") << other;
        EXPECT_EQ(why.code, F::refused) << other;
    }
}
#endif

TEST(ImageReaders, NetpbmKinds) {
    const std::vector<Case> cases = {
        {"P6", text("P6\n2 1\n255\n") + Bytes{1, 2, 3, 4, 5, 6}, 2, 1, {1, 2, 3, 4, 5, 6}},
        {"P6, comments anywhere in the header",
         text("P6 #a\n#b\n 2#c\n1 255\n") + Bytes{1, 2, 3, 4, 5, 6},
         2,
         1,
         {1, 2, 3, 4, 5, 6}},
        {"P6, maxval 15 scaled to the nearest",
         text("P6 2 1 15\n") + Bytes{0, 1, 7, 8, 14, 15},
         2,
         1,
         {0, 17, 119, 136, 238, 255}},
        {"P6, 16 bits, most significant first",
         text("P6 1 1 65535\n") + Bytes{0x33, 0x19, 0x00, 0x80, 0xFF, 0xFF},
         1,
         1,
         {51, 0, 255}},  // 13081 / 257 = 50.9 rounds to 51; 128 / 257 = 0.498 to 0
        {"P5", text("P5 3 1 255\n") + Bytes{0, 100, 255}, 3, 1, {0, 0, 0, 100, 100, 100, 255, 255, 255}},
        {"P5, 16 bits", text("P5 1 1 1000\n") + Bytes{0x01, 0xF4}, 1, 1, {128, 128, 128}},
        {"P4, a row of 10, 1 is black", text("P4 10 2\n") + Bytes{0xC0, 0x40, 0xFF, 0xFF}, 10, 2,
         pixels({kBlack, kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack,
                 kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack})},
        {"P3", text("P3 2 1 255 1 2 3\n4 5\t6"), 2, 1, {1, 2, 3, 4, 5, 6}},
        {"P2, maxval 1", text("P2 2 1 1\n0 1\n"), 2, 1, pixels({kBlack, kWhite})},
        {"P1, digits without separators", text("P1 3 2\n010\n1 1\n0"), 3, 2,
         pixels({kWhite, kBlack, kWhite, kBlack, kBlack, kWhite})},
    };
    expectAll(cases, "kinds.pnm");
}

// Each reason comes with its code, which front ends act on (Python raises by it).
TEST(ImageReaders, BadPicturesGetAReason) {
    testing_support::TempDir dir;
    Bytes planes = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    planes[26] = 2;
    Bytes inside = bmp(1, 1, 24, 0, {}, {1, 2, 3, 0});
    inside[10] = 20;
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
        runtime::Fault fault;
    } cases[] = {
        {"empty", {}, kNotAPicture, F::unsupported},
        {"text", text("hello"), kNotAPicture, F::unsupported},
#if LRGB_HAVE_GIF
        {"a GIF's signature alone", text("GIF89a"), "the file ends early", F::cutShort},
#elif !defined(_WIN32)
        {"a GIF, without giflib", text("GIF89a"),
         "a GIF image, which this build cannot read (it has no giflib); make it a BMP or PPM first", F::unsupported},
#endif
        {"BMP header cut", text("BM") + Bytes(10, 0), "the BMP header is cut short", F::cutShort},
        {"BMP info header of 20 bytes", bmp(1, 1, 24, 0, {}, {1, 2, 3, 0}, 20),
         "an info header of 20 bytes is no BMP version this reads", F::unsupported},
        {"BMP of 2 planes", planes, "the header's plane count is 2, not 1", F::damaged},
        {"BMP width 0", bmp(0, 1, 24, 0, {}, {}), "the image has no pixels, or a size no BMP holds", F::damaged},
        {"BMP 2 bits", bmp(1, 1, 2, 0, {}, {0, 0, 0, 0}), "2 bits per pixel is no BMP kind this reads", F::unsupported},
        {"BMP RLE8 at 4 bits", bmp(1, 1, 4, 1, {}, {0, 1}), "run-length compression 1 with 4 bits per pixel",
         F::damaged},
        {"BMP of JPEG", bmp(1, 1, 24, 4, {}, {}), "BMPs holding JPEG or PNG data are not supported", F::unsupported},
        {"BMP of PNG, OS/2 2.x header", bmp(1, 1, 24, 5, {}, {}, 64), "BMPs holding JPEG or PNG data are not supported",
         F::unsupported},
        {"BMP RLE24 at 8 bits", bmp(1, 1, 8, 4, {}, {0, 1}, 64), "run-length compression 4 with 8 bits per pixel",
         F::damaged},
        {"BMP RLE24 run cut", bmp(2, 1, 24, 4, {}, {2, 0, 0}, 64), "the file ends early", F::cutShort},
        {"BMP bit fields at 24 bits", bmp(1, 1, 24, 3, masks({1, 2, 4}), {1, 2, 3, 0}),
         "bit fields need 16 or 32 bits per pixel", F::damaged},
        {"BMP pixels inside the header", inside, "the pixels are said to start inside the header", F::damaged},
        {"BMP palette cut",
         [] {
             Bytes f = bmp(1, 1, 8, 0, palette({{1, 2, 3}, {4, 5, 6}}), {0, 0, 0, 0}, 40, 2);
             f.resize(f.size() - 6);
             return f;
         }(),
         "the palette is cut short", F::cutShort},
        {"BMP pixels cut", bmp(3, 2, 24, 0, {}, Bytes(20, 0)),
         "the file ends early: its pixels need 21 bytes, 20 are there", F::cutShort},
        {"BMP run-length stream cut", bmp(2, 2, 8, 1, palette({{1, 1, 1}}), {2, 0, 0, 0}, 40, 1), "the file ends early",
         F::cutShort},
        {"P6 without a height", text("P6 3"), "the header has no height", F::damaged},
        {"P6 width 0", text("P6 0 1 255\n"), "the image has no pixels (0 x 1)", F::damaged},
        {"P6 too wide", text("P6 3000000000 1 255\n"), "the image is too large for a pair (3000000000 x 1)",
         F::tooLarge},
        {"P6 maxval 0", text("P6 1 1 0\n"), "the maxval 0 is outside 1 to 65535", F::damaged},
        {"P6 maxval 70000", text("P6 1 1 70000\n"), "the maxval 70000 is outside 1 to 65535", F::damaged},
        {"P6 a letter in the width", text("P6 3x 1 255\n"), "the width is not a number", F::damaged},
        {"P6 header cut after the maxval", text("P6 1 1 255"), "the file ends early, after the header", F::cutShort},
        {"P6 pixels cut", text("P6 2 1 255\n") + Bytes{1, 2, 3},
         "the file ends early: its pixels need 6 bytes, 3 are there", F::cutShort},
        {"P6 sample over maxval", text("P6 1 1 15\n") + Bytes{1, 16, 1}, "a sample exceeds the maxval 15", F::damaged},
        {"P5 16-bit sample over maxval", text("P5 1 1 1000\n") + Bytes{0x03, 0xE9}, "a sample exceeds the maxval 1000",
         F::damaged},
        {"P3 sample over maxval", text("P3 1 1 255 1 256 1"), "a sample exceeds the maxval 255", F::damaged},
        {"P3 cut", text("P3 2 1 255 100 200 30 40"), "the file ends early", F::cutShort},
        {"P3 too small for its size", text("P3 100000 100000 255 1"),
         "the file ends early: its pixels need at least 59999999999 bytes, 1 are there", F::cutShort},
        {"P3 a letter among the samples", text("P3 1 1 255 1 x 1"), "a sample is not a number", F::damaged},
        {"P1 a 2 among the pixels", text("P1 2 1 02"), "a pixel is not 0 or 1", F::damaged},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir, "bad.img", c.file);
        EXPECT_EQ(d.error, c.reason) << c.what;
        EXPECT_EQ(d.fault, c.fault) << c.what << ": " << d.error;
    }
    runtime::Failure why;
    EXPECT_EQ(pictures::openImage(dir.pathOf("none.png"), why), nullptr);
    EXPECT_EQ(why.detail, "cannot open it: No such file or directory");
    EXPECT_EQ(why.code, F::io);
}

#if LRGB_HAVE_PNG
// A PNG of any kind, written by libpng from rows already packed at the given depth.
Bytes png(std::uint32_t width, std::uint32_t height, int depth, int colourType, const std::vector<Bytes>& rows,
          bool interlaced = false, const std::vector<png_color>& plte = {}, const Bytes& trns = {}) {
    Bytes out;
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, &info);
        ADD_FAILURE() << "libpng could not write the test picture";
        return {};
    }
    png_set_write_fn(
        p, &out,
        [](png_structp s, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(s));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(p, info, width, height, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plte.empty()) png_set_PLTE(p, info, plte.data(), static_cast<int>(plte.size()));
    if (!trns.empty()) png_set_tRNS(p, info, trns.data(), static_cast<int>(trns.size()), nullptr);
    std::vector<png_bytep> pointers;
    for (const auto& r : rows) pointers.push_back(const_cast<png_bytep>(r.data()));
    png_set_rows(p, info, pointers.data());
    png_write_png(p, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

TEST(ImageReaders, PngArithmetic) {
    // 16 bits: 13081 / 257 = 50.9 is 51 (ImageMagick's -depth 8 truncates it to 50); 1000 / 257
    // = 3.89 is 4. Over black: 65535 at alpha 32768 is 127.502, so 128.
    const Bytes rgba16 = {0x33, 0x19, 0xFF, 0xFF, 0x03, 0xE8, 0xFF, 0xFF,  //
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00};
    // 8 bits over black: 255 at 128 is 128; 100 at 3 is 1.18, so 1; 100, 200 and 7 at 130 are
    // 50.98, 101.96 and 3.57, so 51, 102 and 4.
    const Bytes rgba8 = {255, 100, 0, 128, 100, 100, 100, 3, 100, 200, 7, 130};
    // 16 bits without alpha: 255, 65280 and 13081 are 0.99, 254.0 and 50.9 of 257, so 1, 254
    // and 51 (the top byte would give 0, 255 and 51).
    const Bytes rgb16 = {0x00, 0xFF, 0xFF, 0x00, 0x33, 0x19};
    const std::vector<png_color> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    const std::vector<Case> cases = {
        {"16-bit RGBA", png(2, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {rgba16}), 2, 1, {51, 255, 4, 128, 128, 128}},
        {"8-bit RGBA", png(3, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {rgba8}), 3, 1, {128, 50, 0, 1, 1, 1, 51, 102, 4}},
        {"16-bit RGB", png(1, 1, 16, PNG_COLOR_TYPE_RGB, {rgb16}), 1, 1, {1, 254, 51}},
        {"2-bit grey, a row of 5", png(5, 1, 2, PNG_COLOR_TYPE_GRAY, {{0x1B, 0x40}}), 5, 1,
         pixels({kBlack, {85, 85, 85}, {170, 170, 170}, kWhite, {85, 85, 85}})},
        {"2-bit palette with transparency", png(3, 1, 2, PNG_COLOR_TYPE_PALETTE, {{0x24}}, false, colours, {255, 0}), 3,
         1, pixels({kRed, kBlue, kBlack})},
        {"16-bit grey and alpha", png(1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, {{0xFF, 0xFF, 0x00, 0x00}}), 1, 1, kBlack},
        {"interlaced, 9 x 9",
         png(9, 9, 8, PNG_COLOR_TYPE_GRAY, std::vector<Bytes>(9, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}), true), 9, 9,
         [] {
             Bytes all;
             for (int y = 0; y < 9; ++y)
                 for (std::uint8_t x = 0; x < 9; ++x) all.insert(all.end(), {x, x, x});
             return all;
         }()},
    };
    expectAll(cases, "kinds.png");
}

// A PNG that stops after its header and the start of its first IDAT: enough for the reader to
// judge the size it claims.
Bytes pngHeaderOnly(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t type,
                    std::uint8_t interlace, std::uint32_t idatLength = 100) {
    Bytes chunk = text("IHDR");
    const auto bigEndian = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    };
    chunk = chunk + bigEndian(width) + bigEndian(height);
    chunk.insert(chunk.end(), {depth, type, 0, 0, interlace});
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    file = file + chunk + bigEndian(crc);
    return file + bigEndian(idatLength) + text("IDAT");
}

TEST(ImageReaders, BadPngs) {
    testing_support::TempDir dir;
    const Bytes good = png(4, 4, 8, PNG_COLOR_TYPE_RGB, std::vector<Bytes>(4, Bytes(12, 7)));
    Bytes crc = good;
    crc[29] ^= 0x55;
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
        runtime::Fault fault;
    } cases[] = {
        {"signature only", Bytes(good.begin(), good.begin() + 8), "the file ends early", F::cutShort},
        {"cut in the pixels", Bytes(good.begin(), good.end() - 20), "the file ends early", F::cutShort},
        {"no IEND", Bytes(good.begin(), good.end() - 12), "the file ends early", F::cutShort},
        {"IHDR's CRC wrong", crc, "damaged PNG data: IHDR: CRC error", F::damaged},
        {"a row too wide for a pair", pngHeaderOnly(800000000, 1, 8, PNG_COLOR_TYPE_RGB, 0),
         "a row of 800000000 pixels is too wide for a pair", F::tooLarge},
        {"too small for a row", pngHeaderOnly(100000, 1, 16, PNG_COLOR_TYPE_RGB, 0),
         "the file ends early: it is too small to hold the pixels of a 100000 x 1 image", F::cutShort},
        // The file is large enough, but its image data is not: 90 MB of rows from 1000 bytes.
        {"image data too small for its rows",
         pngHeaderOnly(715827882, 1, 1, PNG_COLOR_TYPE_GRAY, 0, 1000) + Bytes(100000, 0),
         "the file ends early: it is too small to hold the pixels of a 715827882 x 1 image", F::cutShort},
        {"interlaced, too small for its pixels", pngHeaderOnly(1000, 1000, 8, PNG_COLOR_TYPE_RGB, 1),
         "the file ends early: it is too small to hold the pixels of a 1000 x 1000 image", F::cutShort},
        // 30000 x 30000 at 48 bits is 5.4 GB, but deflate could pack it into a file of 6 MB.
        {"interlaced and beyond the memory allowed",
         pngHeaderOnly(30000, 30000, 16, PNG_COLOR_TYPE_RGB, 1, 6000000) + Bytes(6000000, 0),
         "an interlaced PNG is held whole while read: it needs 5.4 GB of memory, more than the 1.1 GB a run may use",
         F::noMemory},
    };
    runtime::MemoryBudget memory(std::uint64_t{1} << 30);
    for (const auto& c : cases) {
        const Decoded d =
            decode(dir, "bad.png", c.file, pictures::ReadLimits{runtime::SizeGuard{true}, &memory, nullptr});
        EXPECT_EQ(d.error, c.reason) << c.what;
        EXPECT_EQ(d.fault, c.fault) << c.what << ": " << d.error;
    }
    // A tall one that is not interlaced streams: it opens, and fails only where its data does.
    const Decoded tall =
        decode(dir, "tall.png", pngHeaderOnly(1000, 20000, 16, PNG_COLOR_TYPE_RGB, 0, 120000) + Bytes(120000, 0));
    EXPECT_EQ(tall.width, 1000);
    EXPECT_EQ(tall.error, "damaged PNG data: IDAT: unknown compression method");
    EXPECT_EQ(tall.fault, F::damaged);
}

// `png` with `chunks` (each a whole chunk, length to CRC) right after its IHDR.
Bytes withChunks(const Bytes& png, const std::vector<Bytes>& chunks) {
    Bytes out(png.begin(), png.begin() + 33);
    for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}
Bytes chunk(const char (&type)[5], const Bytes& data) {
    std::vector<std::uint8_t> out;
    layouts::png::appendChunk(out, type, data.data(), static_cast<std::uint32_t>(data.size()));
    return out;
}

// Text, profiles and the like are skipped, not held: a chunk that claims 2 GB costs nothing
// before the file is found short, and all of them together may not pass 64 MiB.
TEST(ImageReaders, PngChunksBesideThePixels) {
    testing_support::TempDir dir;
    const Bytes good = png(4, 4, 8, PNG_COLOR_TYPE_RGB, std::vector<Bytes>(4, Bytes(12, 7)));
    const Decoded plain = decode(dir, "plain.png", good);
    ASSERT_EQ(plain.error, "");
    const Bytes comment = chunk("tEXt", text("Comment") + Bytes{0} + text("scanned")),
                profile = chunk("iCCP", text("p") + Bytes{0, 0} + Bytes(3000, 1)),
                large = chunk("zTXt", text("k") + Bytes{0, 0} + Bytes(8u << 20, 0));
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
        runtime::Fault fault;
    } cases[] = {
        {"text, a profile, EXIF", withChunks(good, {comment, profile, chunk("eXIf", Bytes(40, 0))}), "", F::none},
        {"a text chunk that claims 2 GB", withChunks(good, {Bytes{0x7F, 0xFF, 0xFF, 0x00, 't', 'E', 'X', 't', 1, 2}}),
         "the file ends early", F::cutShort},
        {"8 MB chunks past 64 MiB in all", withChunks(good, std::vector<Bytes>(9, large)),
         "damaged PNG data: its chunks besides the pixels pass 67.1 MB, far beyond any picture's", F::damaged},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir, "chunks.png", c.file);
        EXPECT_EQ(d.error, c.reason) << c.what;
        EXPECT_EQ(d.fault, c.fault) << c.what << ": " << d.error;
        if (c.fault == F::none) {
            EXPECT_TRUE(d.rgb == plain.rgb) << c.what << ": the pixels differ";
        }
    }
}

// The guard is applied as a picture opens, before any buffer its size calls for: a tiny file
// claiming a huge pair is refused with the guard's own reason, and one whose pixels are really
// there is not.
TEST(ImageReaders, SizeGuardAtOpen) {
    testing_support::TempDir dir;
    const pictures::ReadLimits guarded{runtime::SizeGuard{false, "--allow-large"}, nullptr, nullptr};
    const struct {
        const char* what;
        Bytes file;
        const char* reason;
    } cases[] = {
        {"a row of 715827882 pixels, 1 bit each",
         pngHeaderOnly(715827882, 1, 1, PNG_COLOR_TYPE_GRAY, 0, 90000) + Bytes(90000, 0),
         "2.1 GB from 90.0 KB of input is over 1000 times its size; --allow-large makes it anyway"},
        {"a run-length BMP of 20000 x 20000 that ends at once", bmp(20000, 20000, 8, 1, Bytes(1024, 0), {0, 1}),
         "1.2 GB from 1.1 KB of input is over 1000 times its size; --allow-large makes it anyway"},
        // 1 bit a pixel is 24 times smaller than the pair, and it all is in the file.
        {"a 1-bit BMP of 20000 x 20000, all there",
         bmp(20000, 20000, 1, 0, palette({{0, 0, 0}, {255, 255, 255}}), Bytes(20000 * 2500, 0)), ""},
    };
    for (const auto& c : cases) {
        runtime::Failure why;
        const auto image = pictures::openImage(dir.write("big.img", c.file), why, guarded);
        EXPECT_EQ(why.detail, c.reason) << c.what;
        EXPECT_EQ(image != nullptr, !why) << c.what;
    }
}

#elif defined(_WIN32)
// The Windows Imaging Component reads PNG, JPEG, TIFF and GIF (the shell suites hold the cases
// of every kind); here, what it cannot be trusted to refuse on its own.
TEST(ImageReaders, WicRefusesCutAndHollowPictures) {
    testing_support::TempDir dir;
    const std::string pair = dir.write("grey.rgb", Bytes(64 * 48 * 3, 128));
    runtime::Workers workers(1, 1);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> done{0};
    runtime::Failure why;
    {
        writer::OutputFile out(dir.pathOf("grey.jpg"));
        ASSERT_TRUE(pictures::writeImage(layouts::ImageFormat::jpeg,
                                         {{pair, 64, 48, 64 * 48 * 3}, {}, out, workers, cancelled, done}, why))
            << why.detail;
        ASSERT_TRUE(out.commit()) << out.error();
    }
    std::ifstream in(dir.pathOf("grey.jpg"), std::ios::binary);
    const Bytes jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(jpeg.size(), 400u);
    EXPECT_TRUE(pictures::openImage(dir.pathOf("grey.jpg"), why)) << why.detail;

    const struct {
        const char* what;
        Bytes file;
        const char* reasonStart;
    } cases[] = {
        // Windows' decoder fills a JPEG cut in its image data with grey and says nothing.
        {"a JPEG cut in its image data", Bytes(jpeg.begin(), jpeg.end() - 20),
         "the file ends early: the JPEG's image data is cut short"},
        {"a JPEG without its end marker", Bytes(jpeg.begin(), jpeg.end() - 2),
         "the file ends early: the JPEG's image data is cut short"},
        {"a JPEG's markers and no more", Bytes(jpeg.begin(), jpeg.begin() + 300),
         "the file ends early: the JPEG's image data is cut short"},
        {"a GIF's signature alone", text("GIF89a"), "the GIF is damaged, cut short or of a kind Windows cannot decode"},
        {"a TIFF's header alone", Bytes{'I', 'I', '*', 0, 8, 0, 0, 0},
         "the TIFF is damaged, cut short or of a kind Windows cannot decode"},
        {"a PNG's signature alone", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
         "the PNG is damaged, cut short or of a kind Windows cannot decode"},
    };
    for (const auto& c : cases) {
        why = {};
        const auto image = pictures::openImage(dir.write("bad.img", c.file), why);
        EXPECT_FALSE(image) << c.what;
        EXPECT_EQ(why.detail.substr(0, std::strlen(c.reasonStart)), c.reasonStart) << c.what << ": " << why.detail;
    }
}
#else
TEST(ImageReaders, PngIsRefusedWithoutLibpng) {
    testing_support::TempDir dir;
    const Decoded d = decode(dir, "x.png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13});
    EXPECT_EQ(d.error, "a PNG image, which this build cannot read (it has no libpng); make it a BMP or PPM first");
}
#endif

}  // namespace

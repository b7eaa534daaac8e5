#include "engine/Resampler.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Pixels = std::vector<std::uint8_t>;

struct Picture {
    reader::ImageSize size;
    Pixels pixels;
};

std::string shown(reader::ImageSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The pair's pixel file, with its header beside it.
std::string writePair(const testing_support::TempDir& dir, const std::string& stem, const Picture& picture) {
    dir.write(stem + ".ipr", std::to_string(picture.size.width) + " " + std::to_string(picture.size.height) + "\n");
    return dir.write(stem + ".rgb", picture.pixels);
}

struct Making {
    bool linear = false;
    double gap = engine::kReducingGap;
    unsigned threads = 1;
    std::int32_t rowsPerCall = 0;    // 0: all at once
    std::int32_t pixelsPerCall = 0;  // else a row at a time, in spans of this many pixels
};

// The resized rows, asked for `rowsPerCall` rows or `pixelsPerCall` pixels at a time from inside
// a run on `threads` threads.
Pixels resized(const std::string& pixelPath, reader::ImageSize source, reader::ImageSize output, const Making& m,
               std::size_t* tiles = nullptr) {
    Pixels out(static_cast<std::size_t>(output.width) * 3 * static_cast<std::size_t>(output.height));
    runtime::Workers workers(m.threads, m.threads + 2);
    bool made = true;
    workers.runJobs(1, [&](std::size_t) {
        const engine::Resampler resampler(pixelPath, source, output, m.linear, m.gap, workers);
        if (tiles) *tiles = resampler.tiles();
        const std::int32_t step = m.rowsPerCall > 0 ? m.rowsPerCall : output.height;
        for (std::int32_t y = 0; y < output.height && made; y += m.pixelsPerCall > 0 ? 1 : step) {
            std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * output.width * 3;
            if (m.pixelsPerCall == 0) made = resampler.makeRows(y, std::min(step, output.height - y), row);
            for (std::int32_t x = 0; x < output.width && m.pixelsPerCall > 0 && made; x += m.pixelsPerCall)
                made = resampler.makePixels(y, x, std::min(m.pixelsPerCall, output.width - x), row + x * 3);
        }
    });
    EXPECT_TRUE(made) << shown(source) << " to " << shown(output);
    return out;
}

Picture patterned(reader::ImageSize size) {
    return {size, testing_support::patternedPixels(static_cast<std::size_t>(size.width) * 3 * size.height)};
}

Picture flat(reader::ImageSize size, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    Picture p{size, Pixels(static_cast<std::size_t>(size.width) * 3 * size.height)};
    for (std::size_t i = 0; i < p.pixels.size(); i += 3)
        p.pixels[i] = red, p.pixels[i + 1] = green, p.pixels[i + 2] = blue;
    return p;
}

// Smooth shading, fine texture, hard edges and a little noise, like a photograph's.
Picture photographLike(reader::ImageSize size) {
    Picture p{size, Pixels(static_cast<std::size_t>(size.width) * 3 * size.height)};
    std::uint32_t noise = 12345;
    for (std::int32_t y = 0; y < size.height; ++y)
        for (std::int32_t x = 0; x < size.width; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1103515245 + 12345;
                double v = 120 + 60 * std::sin(x * 0.013 * (c + 1)) * std::cos(y * 0.021) +
                           25 * std::sin(x * 0.41 + y * 0.27 + c) + ((noise >> 16) % 9) - 4.0;
                if ((x / 97 + y / 61) % 3 == 0) v = 40 + c * 20;
                p.pixels[(static_cast<std::size_t>(y) * size.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

// The same resize computed plainly, in doubles, from the axes' own boxes and weights: whole
// boxes, each output pixel from its own taps, no window, no pieces.
Pixels plainly(const Picture& in, reader::ImageSize output, bool linear) {
    const engine::ResizeAxis across(in.size.width, output.width, engine::kReducingGap);
    const engine::ResizeAxis down(in.size.height, output.height, engine::kReducingGap);
    const auto toLinear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    const auto fromLinear = [](double l) { return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055; };
    const std::size_t boxesWide = static_cast<std::size_t>(across.boxes());
    std::vector<double> boxes(boxesWide * static_cast<std::size_t>(down.boxes()) * 3);
    for (std::int32_t by = 0; by < down.boxes(); ++by)
        for (std::int32_t bx = 0; bx < across.boxes(); ++bx)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                int n = 0;
                for (std::int32_t y = by * down.box(); y < std::min((by + 1) * down.box(), in.size.height); ++y)
                    for (std::int32_t x = bx * across.box(); x < std::min((bx + 1) * across.box(), in.size.width);
                         ++x, ++n) {
                        const double v = in.pixels[(static_cast<std::size_t>(y) * in.size.width + x) * 3 + c] / 255.0;
                        sum += linear ? toLinear(v) : v;
                    }
                boxes[(static_cast<std::size_t>(by) * boxesWide + bx) * 3 + c] = sum / n;
            }
    const double one = 1 << engine::kWeightBits;
    std::vector<std::int32_t> wx(static_cast<std::size_t>(across.taps())), wy(static_cast<std::size_t>(down.taps()));
    Pixels out(static_cast<std::size_t>(output.width) * 3 * output.height);
    for (std::int32_t y = 0; y < output.height; ++y) {
        const std::int32_t fy = down.tapsOf(y, wy.data());
        for (std::int32_t x = 0; x < output.width; ++x) {
            const std::int32_t fx = across.tapsOf(x, wx.data());
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (std::int32_t j = 0; j < down.taps(); ++j)
                    for (std::int32_t i = 0; i < across.taps(); ++i)
                        v += wy[j] / one * wx[i] / one *
                             boxes[(static_cast<std::size_t>(fy + j) * boxesWide + fx + i) * 3 + c];
                v = std::clamp(v, 0.0, 1.0);
                out[(static_cast<std::size_t>(y) * output.width + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround((linear ? fromLinear(v) : v) * 255));
            }
        }
    }
    return out;
}

int largestDifference(const Pixels& a, const Pixels& b) {
    int most = a.size() == b.size() ? 0 : 256;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// Every way of making the rows gives the same picture as the plain computation, to rounding:
// at shrinks with and without boxes, at enlargements, one pixel across or down, rows so wide
// that a row's boxes are summed in strips, and outputs so wide that pieces take columns.
TEST(Resampler, MakesWhatThePlainComputationMakes) {
    const struct {
        reader::ImageSize source, output;
        bool columns;  // pieces take columns of the rows
    } cases[] = {
        {{300, 200}, {97, 61}, false}, {{300, 200}, {37, 23}, false},    {{300, 200}, {413, 277}, false},
        {{300, 200}, {1, 200}, false}, {{300, 200}, {300, 1}, false},    {{300, 200}, {160, 390}, false},
        {{1, 50}, {1, 7}, false},      {{65535, 1}, {100, 1}, false},    {{1, 1}, {5, 3}, false},
        {{7, 5}, {1, 1}, false},       {{200000, 3}, {20000, 2}, false}, {{250000, 8}, {200000, 2}, true},
    };
    const testing_support::TempDir dir;
    for (const auto& c : cases) {
        const Picture in = photographLike(c.source);
        const std::string path = writePair(dir, "in", in);
        for (const bool linear : {false, true}) {
            const std::string what = shown(c.source) + " to " + shown(c.output) + (linear ? ", linear" : "");
            const Pixels expected = plainly(in, c.output, linear);
            std::size_t tiles = 0;
            Making making;
            making.linear = linear;
            EXPECT_LE(largestDifference(resized(path, c.source, c.output, making, &tiles), expected), 1) << what;
            EXPECT_EQ(tiles > 1, c.columns) << what << ": " << tiles << " columns";
            making.threads = 4, making.pixelsPerCall = std::max(1, c.output.width / 3 + 1);  // across the columns
            EXPECT_LE(largestDifference(resized(path, c.source, c.output, making), expected), 1) << what << ", spans";
        }
    }
}

// Bytes, not nearly: whatever the threads and however the rows are asked for, a row is made
// from the same source rows by the same steps.
TEST(Resampler, MakesTheSameBytesWhateverTheThreadsAndThePieces) {
    const struct {
        reader::ImageSize source, output;
    } cases[] = {
        {{300, 200}, {97, 61}},
        {{300, 200}, {413, 277}},
        {{300, 200}, {300, 61}},
        {{2000, 1500}, {33, 250}},
    };
    const testing_support::TempDir dir;
    for (const auto& c : cases) {
        const std::string path = writePair(dir, "in", patterned(c.source));
        for (const bool linear : {false, true}) {
            for (const double gap : {engine::kReducingGap, engine::kThumbnailGap}) {
                const std::string what = shown(c.source) + " to " + shown(c.output) + (linear ? ", linear" : "");
                const Pixels once = resized(path, c.source, c.output, {linear, gap, 1, 0, 0});
                for (const Making& m : {Making{linear, gap, 15, 0, 0}, Making{linear, gap, 15, 7, 0},
                                        Making{linear, gap, 4, 1, 0}, Making{linear, gap, 4, 0, 29}})
                    EXPECT_TRUE(resized(path, c.source, c.output, m) == once)
                        << what << ", " << m.threads << " threads, " << m.rowsPerCall << " rows or " << m.pixelsPerCall
                        << " pixels a call";
            }
        }
    }
}

// Weights that sum to one and samples rounded once keep a flat picture flat, and one that is
// not resized comes out as it went in, through linear light too.
TEST(Resampler, KeepsFlatColoursAndAnUnchangedSizeExact) {
    const testing_support::TempDir dir;
    const reader::ImageSize flatSize{200, 100};
    const std::string flatPath = writePair(dir, "flat", flat(flatSize, 17, 130, 250));
    const Picture grain = patterned({37, 23});
    const std::string grainPath = writePair(dir, "grain", grain);
    for (const bool linear : {false, true}) {
        for (const reader::ImageSize output : {reader::ImageSize{73, 41}, {301, 163}, {1, 1}, {200, 3}, {9, 100}}) {
            const Pixels made = resized(flatPath, flatSize, output, {linear, engine::kReducingGap, 3, 0, 0});
            EXPECT_TRUE(made == flat(output, 17, 130, 250).pixels) << shown(output) << (linear ? ", linear" : "");
        }
        EXPECT_TRUE(resized(grainPath, grain.size, grain.size, {linear, engine::kReducingGap, 3, 0, 0}) == grain.pixels)
            << (linear ? "linear" : "sRGB");
    }
}

TEST(Resampler, SaysWhenThePixelFileWillNotOpen) {
    const testing_support::TempDir dir;
    runtime::Workers workers(1, 1);
    const engine::Resampler resampler(dir.pathOf("none.rgb"), {10, 10}, {5, 5}, false, engine::kReducingGap, workers);
    EXPECT_FALSE(resampler.opened());
#if !defined(_WIN32)
    EXPECT_EQ(resampler.openError(), ENOENT);  // Windows' open leaves errno as it was
#endif
    Pixels out(5 * 5 * 3);
    EXPECT_FALSE(resampler.makeRows(0, 5, out.data()));
    EXPECT_FALSE(resampler.makeRows(3, 3, out.data()));  // past the last row
}

#if !defined(_WIN32)

bool vipsInstalled() { return std::system("vips --version >/dev/null 2>&1") == 0; }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// vips' Lanczos 3 resize of the picture to `output`, through a PPM each way; empty when it fails.
Pixels vipsResized(const testing_support::TempDir& dir, const Picture& in, reader::ImageSize output) {
    std::string ppm = "P6\n" + std::to_string(in.size.width) + " " + std::to_string(in.size.height) + "\n255\n";
    ppm.append(in.pixels.begin(), in.pixels.end());
    const std::string from = dir.write("vips-in.ppm", ppm), to = dir.pathOf("vips-out.raw");
    char scales[96];
    std::snprintf(scales, sizeof scales, "%.17g --vscale %.17g", static_cast<double>(output.width) / in.size.width,
                  static_cast<double>(output.height) / in.size.height);
    const std::string command = "vips resize " + quoted(from) + " " + quoted(dir.pathOf("vips-out.v")) + " " + scales +
                                " --kernel lanczos3 && vips rawsave " + quoted(dir.pathOf("vips-out.v")) + " " +
                                quoted(to);
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream raw(to, std::ios::binary);
    return Pixels(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>());
}

double psnr(const Pixels& a, const Pixels& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squares += (a[i] - b[i]) * double(a[i] - b[i]);
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / squares);
}

// How far the values ring past a grey edge's two sides.
int overshoot(const Pixels& p, int low, int high) {
    int most = 0;
    for (const std::uint8_t v : p) most = std::max({most, low - v, v - high});
    return most;
}

TEST(Resampler, RingsNoMoreThanVipsAtAHardEdge) {
    if (!vipsInstalled()) GTEST_SKIP() << "vips is not installed: nothing to compare the ringing with";
    // A light block on a dark ground, its edges off the output's grid.
    const reader::ImageSize size{301, 187};
    Picture edge = flat(size, 64, 64, 64);
    for (std::int32_t y = 50; y < 131; ++y)
        for (std::int32_t x = 101; x < 230; ++x)
            for (int c = 0; c < 3; ++c) edge.pixels[(static_cast<std::size_t>(y) * size.width + x) * 3 + c] = 192;
    const testing_support::TempDir dir;
    const std::string path = writePair(dir, "edge", edge);
    for (const reader::ImageSize output : {reader::ImageSize{100, 62}, {37, 23}, {700, 433}, {301, 60}}) {
        const Pixels theirs = vipsResized(dir, edge, output);
        ASSERT_FALSE(theirs.empty()) << "vips resize to " << shown(output) << " failed";
        const Pixels ours = resized(path, size, output, {});
        EXPECT_LE(overshoot(ours, 64, 192), overshoot(theirs, 64, 192) + 1) << shown(output);
    }
}

// A photograph from the peer suites when they are beside the checkout, else one made here.
Picture aPhotograph(const testing_support::TempDir& dir) {
    const char* suites = std::getenv("LRGB_PEER_SUITES");
    const std::string photo = std::string(suites ? suites : "") + "/exif-orientation/Landscape_1.jpg";
    std::ifstream probe(photo);
    if (suites && probe &&
        std::system(("vips rawsave " + quoted(photo) + " " + quoted(dir.pathOf("photo.raw"))).c_str()) == 0) {
        std::ifstream raw(dir.pathOf("photo.raw"), std::ios::binary);
        Picture p{{1800, 1200}, Pixels(std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>())};
        if (p.pixels.size() == 1800u * 1200 * 3) return p;
    }
    return photographLike({1800, 1200});
}

TEST(Resampler, ResizesAPhotographAsVipsDoes) {
    if (!vipsInstalled()) GTEST_SKIP() << "vips is not installed: nothing to compare the photograph with";
    const testing_support::TempDir dir;
    const Picture photo = aPhotograph(dir);
    const std::string path = writePair(dir, "photo", photo);
    // Shrinks with and without the box; measured 53 to 54 dB. Not an enlargement: vips 8.14
    // enlarges with its samples a quarter of a source pixel off centre (a step 0 0 0 255 255 255
    // doubled comes out 0 0 0 0 0 0 128 255 ...), which alone costs 30 dB against any centred result.
    for (const reader::ImageSize output : {reader::ImageSize{512, 341}, {1243, 829}, {137, 91}, {1799, 700}}) {
        const Pixels theirs = vipsResized(dir, photo, output);
        ASSERT_FALSE(theirs.empty()) << "vips resize to " << shown(output) << " failed";
        EXPECT_GE(psnr(resized(path, photo.size, output, {false, engine::kReducingGap, 4, 0, 0}), theirs), 40.0)
            << shown(output);
    }
}

#endif

}  // namespace

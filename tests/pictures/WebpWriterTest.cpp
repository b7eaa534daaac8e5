// The WebP writer, its files decoded by libwebp: lossless gives back every byte of the pair
// (black past a short file's end), lossy comes closer to the pair as the quality rises, the
// bytes do not depend on the threads nor on the run, and a cancelled, refused or failed
// conversion leaves no file.
#include "pictures/ImageWriters.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <webp/decode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Smooth shading in every channel, as a photograph's, with a little noise and a sharp edge.
std::vector<std::uint8_t> pictureOf(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    std::uint32_t noise = 2463534242u;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
        const double x = double(i / 3 % static_cast<std::size_t>(width)),
                     y = double(i / 3 / static_cast<std::size_t>(width));
        const double c = double(i % 3 + 1);
        const double edge = x > width / 2 ? 40 : 0;
        bytes[i] = static_cast<std::uint8_t>(100 + 60 * std::sin(x / (23 * c)) * std::cos(y / (31 * c)) + edge +
                                             (noise >> 29));
    }
    return bytes;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // empty when libwebp cannot decode the file
};

Decoded decoded(const std::string& file) {
    Decoded d;
    std::uint8_t* rgb =
        WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), &d.width, &d.height);
    if (rgb == nullptr) return d;
    d.rgb.assign(rgb, rgb + static_cast<std::size_t>(d.width) * 3 * static_cast<std::size_t>(d.height));
    WebPFree(rgb);
    return d;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squares += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

struct Outcome {
    bool written = false;
    runtime::Failure why;
    std::string file;  // what was written, empty when nothing was
    std::uint64_t bytesDone = 0;
};

using Watch = std::function<void(const std::atomic<std::uint64_t>& bytesDone)>;

// The writer through writeImage, as a conversion runs it, on `threads` threads, with `meanwhile`
// on a thread of its own; the output is committed only when the writer says it was written.
Outcome convert(const testing_support::TempDir& dir, const pictures::SourceImage& image,
                const pictures::WriterOptions& options, unsigned threads, std::atomic<bool>& cancelled,
                runtime::MemoryBudget* memory = nullptr, const Watch& meanwhile = {}) {
    Outcome run;
    runtime::Workers workers(threads, threads + 2);
    std::atomic<std::uint64_t> bytesDone{0};
    const std::string target = dir.pathOf("out.webp");
    std::filesystem::remove(target);
    std::thread beside;
    if (meanwhile) beside = std::thread([&] { meanwhile(bytesDone); });
    workers.runJobs(1, [&](std::size_t) {
        writer::OutputFile out(target);
        run.written = pictures::writeImage(layouts::ImageFormat::webp,
                                           {image, options, out, workers, cancelled, bytesDone, memory}, run.why) &&
                      out.commit();
    });
    if (beside.joinable()) beside.join();
    run.bytesDone = bytesDone.load();
    if (std::filesystem::exists(target)) run.file = contents(target);
    return run;
}

Outcome convert(const testing_support::TempDir& dir, const pictures::SourceImage& image,
                const pictures::WriterOptions& options, unsigned threads = 4) {
    std::atomic<bool> cancelled{false};
    return convert(dir, image, options, threads, cancelled);
}

pictures::WriterOptions lossless(int effort = 90) {
    pictures::WriterOptions options;
    options.webpLossless = true;
    options.webpQuality = effort;
    return options;
}

pictures::WriterOptions lossy(int quality) {
    pictures::WriterOptions options;
    options.webpQuality = quality;
    return options;
}

struct LosslessCase {
    const char* name;
    std::int32_t width, height;
    long fileBytes;  // of the pixel file; -1 for the whole image
    int effort;
};

void PrintTo(const LosslessCase& c, std::ostream* os) { *os << c.name; }

class WebpLossless : public testing::TestWithParam<LosslessCase> {};

TEST_P(WebpLossless, DecodesToThePairsBytes) {
    const LosslessCase& c = GetParam();
    const testing_support::TempDir dir;
    std::vector<std::uint8_t> pixels = pictureOf(c.width, c.height);
    const std::size_t fileBytes = c.fileBytes < 0 ? pixels.size() : static_cast<std::size_t>(c.fileBytes);
    const auto end = pixels.begin() + static_cast<long>(fileBytes);
    const std::string pixelPath = dir.write("in.rgb", std::vector<std::uint8_t>(pixels.begin(), end));
    std::fill(end, pixels.end(), std::uint8_t{0});

    const Outcome run = convert(dir, {pixelPath, c.width, c.height, fileBytes}, lossless(c.effort));
    ASSERT_TRUE(run.written) << run.why.detail;
    const Decoded d = decoded(run.file);
    ASSERT_FALSE(d.rgb.empty()) << "libwebp cannot decode the " << run.file.size() << "-byte file";
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    const auto differs = std::mismatch(d.rgb.begin(), d.rgb.end(), pixels.begin(), pixels.end());
    EXPECT_TRUE(differs.first == d.rgb.end())
        << "first difference at byte " << differs.first - d.rgb.begin() << ": "
        << (differs.first == d.rgb.end() ? 0 : int(*differs.first)) << " decoded, "
        << (differs.second == pixels.end() ? 0 : int(*differs.second)) << " in the pair";
    EXPECT_EQ(run.bytesDone, pixels.size());
}

const LosslessCase kLosslessCases[] = {
    {"one_pixel", 1, 1, -1, 90},
    {"odd_sides", 37, 53, -1, 90},
    {"fastest_effort", 64, 48, -1, 0},
    {"smallest_effort", 64, 48, -1, 100},
    {"one_row_at_the_widest", 16383, 1, -1, 90},
    {"one_column_at_the_tallest", 1, 16383, -1, 90},
    {"short_file_mid_row", 40, 30, 40 * 3 * 11 + 7, 90},
    {"empty_pixel_file", 20, 10, 0, 90},
};

INSTANTIATE_TEST_SUITE_P(Layouts, WebpLossless, testing::ValuesIn(kLosslessCases),
                         [](const testing::TestParamInfo<LosslessCase>& info) { return std::string(info.param.name); });

// A quality that did not reach libwebp, or rows out of place, would show as no gain.
TEST(WebpWriter, LossyComesCloserToThePairAsTheQualityRises) {
    const testing_support::TempDir dir;
    const std::vector<std::uint8_t> pixels = pictureOf(300, 200);
    const std::string pixelPath = dir.write("in.rgb", pixels);
    double last = 0;
    std::size_t lastSize = 0;
    // Floors 2 dB under what cwebp gives on this picture (33.3, 38.9, 39.9 and 41.2 dB: the
    // noise keeps them close).
    for (const auto& [quality, floor] : {std::pair{0, 31.0}, {50, 37.0}, {90, 38.0}, {100, 39.0}}) {
        const Outcome run = convert(dir, {pixelPath, 300, 200, pixels.size()}, lossy(quality));
        ASSERT_TRUE(run.written) << run.why.detail;
        const Decoded d = decoded(run.file);
        ASSERT_EQ(d.rgb.size(), pixels.size()) << "quality " << quality << ": " << d.width << " x " << d.height;
        const double seen = psnr(d.rgb, pixels);
        EXPECT_GE(seen, floor) << "quality " << quality;
        EXPECT_GT(seen, last) << "quality " << quality << " against the quality before it";
        EXPECT_GT(run.file.size(), lastSize) << "quality " << quality;
        last = seen, lastSize = run.file.size();
    }
}

TEST(WebpWriter, SameBytesForAnyThreadsAndAnyRun) {
    const testing_support::TempDir dir;
    const std::vector<std::uint8_t> pixels = pictureOf(700, 500);
    const std::string pixelPath = dir.write("in.rgb", pixels);
    const pictures::SourceImage image{pixelPath, 700, 500, pixels.size()};
    for (const auto& [what, options] : {std::pair{"lossy", lossy(90)}, {"lossless", lossless()}}) {
        const Outcome one = convert(dir, image, options, 1);
        ASSERT_TRUE(one.written) << one.why.detail;
        for (const unsigned threads : {8u, 8u, 2u}) {
            const Outcome many = convert(dir, image, options, threads);
            ASSERT_TRUE(many.written) << many.why.detail;
            EXPECT_TRUE(many.file == one.file) << what << ", " << threads << " threads: " << many.file.size()
                                               << " bytes against " << one.file.size() << " with 1";
        }
    }
}

TEST(WebpWriter, RefusesSidesOver16383AndWritesNothing) {
    const testing_support::TempDir dir;
    const std::string pixelPath = dir.write("in.rgb", std::string(16384 * 3, '\0'));
    for (const auto& [width, height] : {std::pair{16384, 1}, std::pair{1, 16384}}) {
        const Outcome run = convert(dir, {pixelPath, width, height, 16384 * 3}, lossy(90));
        EXPECT_FALSE(run.written);
        EXPECT_EQ(run.why.code, runtime::Fault::tooLarge) << run.why.detail;
        EXPECT_NE(run.why.detail.find("at most 16383 a side"), std::string::npos) << run.why.detail;
        // The command line adds the formats that hold it; the library names none.
        EXPECT_EQ(run.why.detail.find("choose"), std::string::npos) << run.why.detail;
        EXPECT_TRUE(run.file.empty()) << run.file.size() << " bytes written";
    }
}

TEST(WebpWriter, CancelledBeforeOrDuringTheEncodingLeavesNothing) {
    const testing_support::TempDir dir;
    // About a second of lossless encoding: long enough to be stopped in the middle.
    const std::vector<std::uint8_t> pixels = pictureOf(1500, 1500);
    const std::string pixelPath = dir.write("in.rgb", pixels);
    const pictures::SourceImage image{pixelPath, 1500, 1500, pixels.size()};
    {
        std::atomic<bool> cancelled{true};
        const Outcome run = convert(dir, image, lossless(100), 2, cancelled);
        EXPECT_FALSE(run.written);
        EXPECT_EQ(run.why.code, runtime::Fault::interrupted) << run.why.detail;
        EXPECT_TRUE(run.file.empty());
    }
    {
        std::atomic<bool> cancelled{false};
        // Cancelled once libwebp's progress shows it at work: its progress hook must stop it.
        const Outcome run = convert(dir, image, lossless(100), 2, cancelled, nullptr, [&](const auto& bytesDone) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (bytesDone.load() == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cancelled.store(true);
        });
        EXPECT_FALSE(run.written);
        EXPECT_EQ(run.why.code, runtime::Fault::interrupted) << run.why.detail;
        // Interrupted, not written: the hook stopped libwebp before its end (the rows read, which
        // bytesDone counts, may all be in by then, as they are under valgrind).
        EXPECT_TRUE(run.file.empty()) << run.file.size() << " bytes written";
    }
}

TEST(WebpWriter, TakesThePictureFromTheRunsMemoryBudget) {
    const testing_support::TempDir dir;
    const std::vector<std::uint8_t> pixels = pictureOf(200, 100);
    const std::string pixelPath = dir.write("in.rgb", pixels);
    std::atomic<bool> cancelled{false};
    // The RGB alone is 60000 bytes.
    runtime::MemoryBudget small(60000);
    const Outcome refused = convert(dir, {pixelPath, 200, 100, pixels.size()}, lossy(90), 2, cancelled, &small);
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.why.code, runtime::Fault::noMemory) << refused.why.detail;
    EXPECT_NE(refused.why.detail.find("whole picture"), std::string::npos) << refused.why.detail;
    EXPECT_TRUE(refused.file.empty());
    runtime::MemoryBudget enough(64 << 20);
    const Outcome run = convert(dir, {pixelPath, 200, 100, pixels.size()}, lossy(90), 2, cancelled, &enough);
    EXPECT_TRUE(run.written) << run.why.detail;
}

TEST(WebpWriter, SaysWhenThePixelFileCannotBeOpened) {
    const testing_support::TempDir dir;
    const Outcome run = convert(dir, {dir.pathOf("missing.rgb"), 40, 30, 0}, lossy(90));
    EXPECT_FALSE(run.written);
    EXPECT_EQ(run.why.code, runtime::Fault::io) << run.why.detail;
    EXPECT_NE(run.why.detail.find("missing.rgb"), std::string::npos) << run.why.detail;
    EXPECT_TRUE(run.file.empty());
}

}  // namespace

#include "engine/Conversion.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A pair's pixel file cut by another program between the inspection and the last row read
// gives black rows: the conversion fails and places nothing. A pair that was short already
// converts as before, black past its end.
TEST(Conversion, APixelFileCutWhileReadFails) {
    const struct {
        const char* what;
        std::uintmax_t bytesAtStart, bytesWhileRead;
        const char* failure;
    } cases[] = {
        {"whole, left as it was", 64 * 64 * 3, 64 * 64 * 3, ""},
        {"short from the start", 5000, 5000, ""},
        {"cut while read", 64 * 64 * 3, 1000,
         "the pixel file changed while being read: it holds 1.0 KB now, of 12.3 KB when the conversion began"},
        {"short, then cut shorter", 5000, 10,
         "the pixel file changed while being read: it holds 10 bytes now, of 5.0 KB when the conversion began"},
    };
    for (const auto& c : cases) {
        const testing_support::TempDir dir;
        dir.write("x.ipr", "64 64 0 0\n");
        const std::string pixels = dir.write("x.rgb", std::string(c.bytesAtStart, '\x7f'));
        engine::ConversionJob job{pixels, dir.pathOf("x.bmp"), layouts::ImageFormat::bmp, writer::Existing::keep,
                                  reader::inspectPair(pixels)};
        std::filesystem::resize_file(pixels, c.bytesWhileRead);
        runtime::Workers workers(2, 4);
        const std::atomic<bool> cancelled{false};
        engine::Progress progress;
        const engine::ConversionResult result =
            engine::convertPair(job, {}, runtime::SizeGuard{true}, workers, cancelled, progress);
        EXPECT_EQ(result.failure.detail, c.failure) << c.what;
        EXPECT_EQ(result.converted, !*c.failure) << c.what;
        EXPECT_EQ(std::filesystem::exists(job.output), !*c.failure) << c.what;
        EXPECT_EQ(result.failure.code, *c.failure ? runtime::Fault::io : runtime::Fault::none) << c.what;
    }
}

// Whatever the format and the threads, a resized pair's output is the same file; the writers
// count the resized bytes, which the run's total counts too; a size that is the pair's own is
// no resize at all. Each format as its own writer makes it, from the same seam.
TEST(Conversion, AResizedPairIsTheSameFileForAnyThreads) {
    const testing_support::TempDir dir;
    dir.write("x.ipr", "301 203\n");
    const std::string pixels = dir.write("x.rgb", testing_support::patternedPixels(301 * 203 * 3));
    const auto convert = [&](layouts::ImageFormat format, unsigned threads, const engine::ResizeRequest& resize,
                             const std::string& name) {
        const std::string output = dir.pathOf(name + "." + pictures::extensionOf(format));
        const std::vector<engine::ConversionJob> jobs{
            {pixels, output, format, writer::Existing::replace, std::nullopt}};
        const std::atomic<bool> cancelled{false};
        engine::Progress progress;
        const engine::ConversionResult result =
            engine::convertAll(jobs, threads, {}, runtime::SizeGuard{}, cancelled, progress, resize)[0];
        EXPECT_TRUE(result.converted) << name << ": " << result.failure.detail;
        EXPECT_EQ(progress.bytesDone.load(), progress.bytesTotal.load()) << name;
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    engine::ResizeRequest same;
    same.mode = engine::ResizeMode::exact;
    same.size = {301, 203};
    for (const layouts::OutputFormatInfo* info : pictures::formatsBuilt()) {
        for (const reader::ImageSize size : {reader::ImageSize{97, 61}, {640, 77}, {1, 1}}) {
            engine::ResizeRequest resize;
            resize.mode = engine::ResizeMode::exact;
            resize.size = size;
            const std::string what =
                std::string(info->name) + " " + std::to_string(size.width) + "x" + std::to_string(size.height);
            const std::string one = convert(info->format, 1, resize, "one");
            EXPECT_FALSE(one.empty()) << what;
            EXPECT_TRUE(convert(info->format, 15, resize, "fifteen") == one) << what << ": -j 15 differs from -j 1";
        }
        EXPECT_TRUE(convert(info->format, 4, same, "same") == convert(info->format, 4, {}, "unresized")) << info->name;
    }
    // Rows wider than the writers' pieces: parts of a row made alone.
    engine::ResizeRequest wide;
    wide.mode = engine::ResizeMode::exact;
    wide.size = {180001, 2};
    for (const layouts::ImageFormat format : {layouts::ImageFormat::png, layouts::ImageFormat::bmp,
                                              layouts::ImageFormat::ppm, layouts::ImageFormat::tiff}) {
        if (!pictures::builds(format)) continue;
        EXPECT_TRUE(convert(format, 1, wide, "one") == convert(format, 15, wide, "fifteen"))
            << pictures::displayNameOf(format) << " 180001x2: -j 15 differs from -j 1";
    }
}

// The size guard's rule holds for what a resize makes, against what the pixel file holds: the
// job is refused before any output exists.
TEST(Conversion, AResizeFarLargerThanItsPairIsRefused) {
    const testing_support::TempDir dir;
    dir.write("x.ipr", "10 10\n");
    const std::string pixels = dir.write("x.rgb", std::string(300, '\x40'));
    engine::ResizeRequest resize;
    resize.mode = engine::ResizeMode::exact;
    resize.size = {30000, 30000};
    const reader::PairInspection pair = reader::inspectPair(pixels);
    EXPECT_EQ(engine::judgePair(pair, runtime::SizeGuard{true}, resize).refusal.code, runtime::Fault::none);
    runtime::SizeGuard guard;
    guard.lifted = "--allow-large";
    const engine::PairVerdict verdict = engine::judgePair(pair, guard, resize);
    EXPECT_EQ(verdict.refusal.code, runtime::Fault::tooLarge);
    EXPECT_EQ(verdict.refusal.detail,
              "resized to 30000 x 30000, 2.7 GB from 300 bytes of input is over 1000 times its "
              "size; --allow-large makes it anyway");
    runtime::Workers workers(1, 1);
    const std::atomic<bool> cancelled{false};
    engine::Progress progress;
    const engine::ConversionJob job{pixels, dir.pathOf("x.png"), layouts::ImageFormat::png, writer::Existing::keep,
                                    pair};
    EXPECT_EQ(engine::convertPair(job, {}, guard, workers, cancelled, progress, resize).failure.code,
              runtime::Fault::tooLarge);
    EXPECT_FALSE(std::filesystem::exists(job.output));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no partial output";
}

}  // namespace

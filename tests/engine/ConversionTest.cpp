#include "engine/Conversion.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace

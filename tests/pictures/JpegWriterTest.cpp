// The banded JPEG writer against libjpeg run once over the whole image with the same settings
// and the same restart interval: the bands, joined, must be that file byte for byte, whatever
// the threads. Tiny band sizes put many bands (past RST7, back to RST0), bands of one MCU row,
// ragged right and bottom edges and short pixel files into images of a few kilobytes.
#include "pictures/JpegWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <jpeglib.h>

namespace {

// bandBytes goes both to jpegBandRows, which works out the restart interval for the reference
// file, and to writeJpeg, so the two sides cut the image at the same rows.
struct JpegCase {
    const char* name;
    std::int32_t width, height;
    pictures::ChromaSubsampling subsampling;
    int quality;
    std::size_t bandBytes;
    long fileBytes;  // of the pixel file; -1 for the whole image
};

void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }

// At 4:2:0 the chroma is halved in both directions, so an MCU covers 16 x 16 pixels; 4:2:2 halves
// it across only, giving 16 columns by 8 rows, and 4:4:4 keeps 8 x 8.
int mcuRows(pictures::ChromaSubsampling s) { return s == pictures::ChromaSubsampling::s420 ? 16 : 8; }
int mcuColumns(pictures::ChromaSubsampling s) { return s == pictures::ChromaSubsampling::s444 ? 8 : 16; }

// Gradients with noise on top: every coefficient of a block is in play, and edges differ.
std::vector<std::uint8_t> pixelsFor(std::int32_t width, std::int32_t height) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * 3 * static_cast<std::size_t>(height));
    std::uint32_t noise = 12345;
    // x and y are recovered from the byte index, and i % 3 gives each channel its own vertical
    // slope of 1, 2 or 3. The noise is the top four bits of a wrapping 32-bit generator, 0 to 15,
    // from a fixed seed, so each run sees the same image. The cast keeps the sum modulo 256.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        const std::size_t x = i / 3 % static_cast<std::size_t>(width), y = i / 3 / static_cast<std::size_t>(width);
        bytes[i] = static_cast<std::uint8_t>(x * 2 + y * (1 + i % 3) + (noise >> 28));
    }
    return bytes;
}

// A file that cannot be opened gives an empty string, which the caller's check for an empty result
// then reports.
std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// libjpeg over the whole image in one pass.
std::string encodeInOnePass(const std::vector<std::uint8_t>& pixels, const JpegCase& c, unsigned restartInterval) {
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and a size of 0 libjpeg allocates the memory itself and enlarges it as
    // needed. The pointer and the size are final only after jpeg_finish_compress, and the buffer
    // stays the caller's to free, since jpeg_destroy_compress leaves it alone.
    jpeg_mem_dest(&codec, &buffer, &size);
    codec.image_width = static_cast<JDIMENSION>(c.width);
    codec.image_height = static_cast<JDIMENSION>(c.height);
    codec.input_components = 3;
    codec.in_color_space = JCS_RGB;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, c.quality, TRUE);
    // These factors and the restart interval must follow jpeg_set_defaults, which resets them.
    // Chroma stays at 1 x 1, so luma at 2 x 2 means 4:2:0, 2 x 1 means 4:2:2 and 1 x 1 means
    // 4:4:4.
    codec.comp_info[0].h_samp_factor = c.subsampling == pictures::ChromaSubsampling::s444 ? 1 : 2;
    codec.comp_info[0].v_samp_factor = c.subsampling == pictures::ChromaSubsampling::s420 ? 2 : 1;
    codec.restart_interval = restartInterval;
    jpeg_start_compress(&codec, TRUE);
    while (codec.next_scanline < codec.image_height) {
        // libjpeg takes rows through a non-const pointer but only reads them here; next_scanline
        // moves on with each row written and so picks the next one.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(codec.next_scanline) * 3 *
                                                                static_cast<std::size_t>(c.width));
        jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&codec);
    std::free(buffer);
    return file;
}

// Encodes with the writer under test and returns the file's bytes, or an empty string with the
// reason in why. The target's name carries the thread count, so a second run cannot be compared
// with the file of the first.
std::string writtenByLrgb(const testing_support::TempDir& dir, const std::string& pixelPath, const JpegCase& c,
                          unsigned threads, std::uint64_t bytesInFile, runtime::Failure& why) {
    runtime::Workers workers(threads, threads + 2);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> bytesDone{0};
    pictures::WriterOptions options;
    options.jpegQuality = c.quality;
    options.jpegSubsampling = c.subsampling;
    const std::string target = dir.pathOf("out-" + std::to_string(threads) + ".jpg");
    bool written = false;
    // The lambda captures locals by reference and written is read straight afterwards, so this
    // relies on runJobs returning only when the job has ended. The && keeps commit from running
    // after a failed write.
    workers.runJobs(1, [&](std::size_t) {
        writer::OutputFile out(target);
        written = pictures::writeJpeg(
                      {{pixelPath, c.width, c.height, bytesInFile}, options, out, workers, cancelled, bytesDone}, why,
                      c.bandBytes) &&
                  out.commit();
    });
    if (!written) return {};
    // Progress is counted in bytes of the whole image, even when the pixel file is shorter:
    // empty_pixel_file must still reach 20 * 3 * 40 = 2400.
    EXPECT_EQ(bytesDone.load(), static_cast<std::uint64_t>(c.width) * 3 * static_cast<std::uint64_t>(c.height));
    return contents(target);
}

class JpegWriterCases : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegWriterCases, JoinedBandsAreOnePassOfLibjpeg) {
    const JpegCase& c = GetParam();
    const testing_support::TempDir dir;
    std::vector<std::uint8_t> pixels = pixelsFor(c.width, c.height);
    const std::size_t fileBytes = c.fileBytes < 0 ? pixels.size() : static_cast<std::size_t>(c.fileBytes);
    const auto end = pixels.begin() + static_cast<long>(fileBytes);
    const std::string pixelPath = dir.write("in.rgb", std::vector<std::uint8_t>(pixels.begin(), end));
    // Bytes missing from the file must encode as zeros, so the reference gets them in memory while
    // the file on disk stays short. In short_file_mid_band the 12007 bytes are 100 full rows of
    // 120, then two pixels and one byte of the next row.
    std::fill(end, pixels.end(), std::uint8_t{0});

    const std::int32_t bandRows = std::min(pictures::jpegBandRows(c.width, c.subsampling, c.bandBytes), c.height);
    const auto mcusPerRow =
        static_cast<unsigned>((c.width + mcuColumns(c.subsampling) - 1) / mcuColumns(c.subsampling));
    // One restart interval spans one band, counted in MCUs. For ragged_edges_420, 37 columns round
    // up to 3 MCUs, and a band of 16 rows is one MCU row, so the interval is 3. A single band
    // covering the image needs no markers, hence 0.
    const unsigned interval =
        bandRows < c.height ? static_cast<unsigned>(bandRows / mcuRows(c.subsampling)) * mcusPerRow : 0;
    // A JPEG file stores the interval in 16 bits. In the widest case 8 rows of 8188 MCUs make
    // 65504, which fits, while 9 rows would make 73692.
    ASSERT_LE(interval, 65535u);
    // A band that is not the last has to end on an MCU row, or its padding would show up in the
    // middle of the picture.
    ASSERT_TRUE(bandRows == c.height || bandRows % mcuRows(c.subsampling) == 0) << bandRows;
    const std::string expected = encodeInOnePass(pixels, c, interval);
    for (const unsigned threads : {1u, 4u}) {
        runtime::Failure why;
        const std::string seen = writtenByLrgb(dir, pixelPath, c, threads, fileBytes, why);
        ASSERT_FALSE(seen.empty()) << why.detail;
        EXPECT_EQ(seen.size(), expected.size()) << threads << " threads, bands of " << bandRows << " rows";
        // The form of mismatch with four iterators stops at the shorter file's end, so files of
        // different lengths can be compared without reading past either.
        const auto differs = std::mismatch(seen.begin(), seen.end(), expected.begin(), expected.end()).first;
        EXPECT_TRUE(seen == expected) << threads << " threads, bands of " << bandRows
                                      << " rows: first difference at byte " << differs - seen.begin();
    }
}

constexpr std::size_t kOneMcuRow = 1;  // any band size below one MCU row's bytes gives bands of one MCU row
constexpr std::size_t kDefault = pictures::kJpegBandBytes;
// Sizes are chosen by the bands they give. In one_band_and_one_row a band of 64 * 3 * 48 bytes
// holds 48 rows and leaves the 49th alone in a second band; in bands_of_three_mcu_rows 24 rows a
// band leave 20 for the last.
const JpegCase kCases[] = {
    {"one_pixel", 1, 1, pictures::ChromaSubsampling::s420, 90, kDefault, -1},
    {"one_pixel_444", 1, 1, pictures::ChromaSubsampling::s444, 90, kDefault, -1},
    {"one_column_many_bands", 1, 200, pictures::ChromaSubsampling::s420, 90, kOneMcuRow, -1},
    {"ragged_edges_420", 37, 53, pictures::ChromaSubsampling::s420, 90, kOneMcuRow, -1},
    {"past_rst7_420", 40, 300, pictures::ChromaSubsampling::s420, 75, kOneMcuRow, -1},
    {"past_rst7_422", 50, 97, pictures::ChromaSubsampling::s422, 90, kOneMcuRow, -1},
    {"past_rst7_444", 33, 150, pictures::ChromaSubsampling::s444, 100, kOneMcuRow, -1},
    {"one_band_and_one_row", 64, 49, pictures::ChromaSubsampling::s420, 90, 64 * 3 * 16 * 3, -1},
    {"bands_of_three_mcu_rows", 100, 500, pictures::ChromaSubsampling::s422, 1, 100 * 3 * 8 * 3, -1},
    {"short_file_mid_band", 40, 300, pictures::ChromaSubsampling::s420, 90, kOneMcuRow, 40 * 3 * 100 + 7},
    {"empty_pixel_file", 20, 40, pictures::ChromaSubsampling::s444, 90, kOneMcuRow, 0},
    // 8188 MCUs a row: the restart interval's 16 bits hold 8 MCU rows, not the 10 asked for.
    {"widest_interval_capped", 65500, 120, pictures::ChromaSubsampling::s444, 90, 65500ul * 3 * 8 * 10, -1},
};

// GoogleTest accepts only letters, digits and underscores in these names and refuses duplicates,
// so a new case needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Layouts, JpegWriterCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<JpegCase>& info) { return std::string(info.param.name); });

TEST(JpegWriter, RefusesSidesOver65500AndWritesNothing) {
    const testing_support::TempDir dir;
    // 65501 * 3 bytes are the full image for both shapes below, so a short file cannot be the
    // cause of the refusal.
    const std::string pixelPath = dir.write("in.rgb", std::string(65501 * 3, '\0'));
    runtime::Workers workers(2, 4);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> bytesDone{0};
    for (const auto& [width, height] : {std::pair{65501, 1}, std::pair{1, 65501}}) {
        runtime::Failure why;
        // Starts as true so that the test also fails if the job does not run.
        bool written = true;
        workers.runJobs(1, [&](std::size_t) {
            writer::OutputFile out(dir.pathOf("out.jpg"));
            written = pictures::writeJpeg(
                {{pixelPath, width, height, 65501 * 3}, {}, out, workers, cancelled, bytesDone}, why);
        });
        EXPECT_FALSE(written);
        EXPECT_NE(why.detail.find("at most 65500 a side"), std::string::npos) << why.detail;
        // The command line adds the formats that hold it; the library names none.
        EXPECT_EQ(why.detail.find("choose"), std::string::npos) << why.detail;
        EXPECT_EQ(why.code, runtime::Fault::tooLarge) << why.detail;
        EXPECT_FALSE(std::filesystem::exists(dir.pathOf("out.jpg")));
    }
}

// A missing file has to be an error, unlike the existing but empty one in empty_pixel_file, which
// is encoded as zeros.
TEST(JpegWriter, SaysWhenThePixelFileCannotBeOpened) {
    const testing_support::TempDir dir;
    runtime::Workers workers(2, 4);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> bytesDone{0};
    runtime::Failure why;
    bool written = true;
    workers.runJobs(1, [&](std::size_t) {
        writer::OutputFile out(dir.pathOf("out.jpg"));
        written = pictures::writeJpeg({{dir.pathOf("missing.rgb"), 40, 300, 0}, {}, out, workers, cancelled, bytesDone},
                                      why, 1);
    });
    EXPECT_FALSE(written);
    EXPECT_NE(why.detail.find("missing.rgb"), std::string::npos) << why.detail;
    EXPECT_EQ(why.code, runtime::Fault::io) << why.detail;
}

TEST(JpegWriter, StopsWhenCancelled) {
    const testing_support::TempDir dir;
    const std::string pixelPath = dir.write("in.rgb", pixelsFor(64, 640));
    runtime::Workers workers(2, 4);
    // Set before the writer starts, so no timing is involved: the write must fail whatever the
    // threads do first.
    std::atomic<bool> cancelled{true};
    std::atomic<std::uint64_t> bytesDone{0};
    runtime::Failure why;
    bool written = true;
    workers.runJobs(1, [&](std::size_t) {
        writer::OutputFile out(dir.pathOf("out.jpg"));
        written =
            pictures::writeJpeg({{pixelPath, 64, 640, 64 * 3 * 640}, {}, out, workers, cancelled, bytesDone}, why, 1);
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(why.detail, "interrupted");
    EXPECT_EQ(why.code, runtime::Fault::interrupted);
}

}  // namespace

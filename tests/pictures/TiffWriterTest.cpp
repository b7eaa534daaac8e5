// The TIFF writer against libtiff's reader, and its choice of BigTIFF. The shell suite
// lrgb_tiff.sh checks the files with libtiff's tools, ImageMagick and vips; these cases run the
// writer's own paths (pieces of rows, a failed output, an interruption) under the sanitizers
// and valgrind.
#include "pictures/TiffWriter.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <random>

namespace {

using pictures::TiffCompression;

// One question put to tiffNeedsBigTiff and the answer expected. Only the sizes are passed, so
// images of several gigabytes cost the test nothing.
struct BigTiffCase {
    const char* name;
    // The widest row uses the largest std::int32_t: 2147483647 pixels of 3 bytes are 6442450941
    // bytes, past both 32-bit arithmetic and the 4294967296 bytes of 4 GiB.
    std::int32_t width, height;
    TiffCompression compression;
    bool bigTiff;
};

// 65536-pixel rows make two-row strips of 393216 bytes: 21844 rows are 4294705152 bytes of
// pixels, 262143 under 4 GiB; 21845 rows are 65535 under it.
const BigTiffCase kBigTiffCases[] = {
    {"a 59-megapixel photograph", 10240, 5760, TiffCompression::deflate, false},
    {"stored, the pixels and directory under 4 GiB", 65536, 21844, TiffCompression::none, false},
    {"stored, pixels under 4 GiB but not with the strips' tables", 65536, 21845, TiffCompression::none, true},
    {"deflate may grow the same pixels past 4 GiB", 65536, 21844, TiffCompression::deflate, true},
    {"LZW may grow 2.7 GB to 4.05 GB, still classic", 50000, 18000, TiffCompression::lzw, false},
    {"LZW may grow 3 GB to 4.5 GB", 50000, 20000, TiffCompression::lzw, true},
    {"the widest row, stored", 2147483647, 1, TiffCompression::none, true},
};

TEST(TiffWriter, ChoosesBigTiffWhenTheFileCouldPass4GiB) {
    for (const BigTiffCase& c : kBigTiffCases)
        EXPECT_EQ(pictures::tiffNeedsBigTiff(c.width, c.height, c.compression), c.bigTiff) << c.name;
}

// Owns libtiff's handle, so that each early return in decodeWithLibtiff still closes the file.
class TiffFile {
public:
    // A file that libtiff cannot open leaves a null handle and throws nothing, so get() has to be
    // checked before use.
    explicit TiffFile(const std::string& path) : tiff_(TIFFOpen(path.c_str(), "r")) {}
    ~TiffFile() {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }
    // A copy would close the same handle a second time.
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;
    TIFF* get() const { return tiff_; }

private:
    TIFF* tiff_;
};

// The image as libtiff decodes it, strip by strip; empty when it cannot.
std::string decodeWithLibtiff(const std::string& path, std::int32_t width, std::int32_t height) {
    const TiffFile file(path);
    if (file.get() == nullptr) return {};
    // Zero to start with: a size tag that is absent leaves its zero, which no case's width or
    // height matches.
    std::uint32_t w = 0, h = 0;
    TIFFGetField(file.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(file.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w != static_cast<std::uint32_t>(width) || h != static_cast<std::uint32_t>(height)) return {};
    std::string pixels;
    // One buffer, the size of a full decoded strip, serves them all.
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(TIFFStripSize(file.get())));
    // Strips are numbered from the top of the image down, so appending them in turn gives the rows
    // in order.
    for (std::uint32_t s = 0; s < TIFFNumberOfStrips(file.get()); ++s) {
        const tmsize_t n = TIFFReadEncodedStrip(file.get(), s, strip.data(), static_cast<tmsize_t>(strip.size()));
        if (n < 0) return {};
        // Only the n bytes decoded are taken: the last strip may hold fewer rows than the buffer
        // has room for, and the rest is left from the strip before.
        pixels.append(reinterpret_cast<const char*>(strip.data()), static_cast<std::size_t>(n));
    }
    return pixels;
}

struct WriteCase {
    const char* name;
    std::int32_t width, height;
    // In the short case the image is 200000 * 2 * 3 = 1200000 bytes and a row 600000, so a file of
    // 700000 ends 100000 bytes into the second row.
    long fileBytes;  // of the pixel file; -1 for the whole image
};

// 512 KiB strips: a 200000-pixel row is three pieces, a 100000-pixel row a strip of its own.
const WriteCase kWriteCases[] = {
    {"one pixel", 1, 1, -1},
    {"strips of many rows, the last short", 999, 701, -1},
    {"rows cut into pieces", 200000, 2, -1},
    {"one-row strips", 100000, 3, -1},
    {"a short file ending inside a piece", 200000, 2, 700000},
};

// The generator is seeded from the sides, so a case gets the same pixels on every run. x counts
// samples, three to a pixel, and the cast keeps the low 8 bits of each sum.
std::string pixelsFor(std::int32_t width, std::int32_t height) {
    // Gradients with noise on every other row: LZW's table fills and deflate finds matches.
    std::mt19937 random(static_cast<unsigned>(width + height));
    std::string bytes;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width * 3; ++x)
            bytes.push_back(static_cast<char>(y % 2 == 0 ? x / 7 + y : static_cast<int>(random() % 16) + x / 3));
    return bytes;
}

TEST(TiffWriter, LibtiffDecodesThePixelsForEveryCompression) {
    testing_support::TempDir dir;
    for (const WriteCase& c : kWriteCases) {
        std::string pixels = pixelsFor(c.width, c.height);
        const std::string whole = pixels;
        if (c.fileBytes >= 0) pixels.resize(static_cast<std::size_t>(c.fileBytes));
        const std::string path = dir.write("in.rgb", pixels);
        // What the file lacks is expected as zero bytes, black, up to the full size of the image.
        std::string expected = pixels;
        expected.resize(whole.size(), '\0');
        for (const TiffCompression compression :
             {TiffCompression::deflate, TiffCompression::lzw, TiffCompression::none}) {
            const std::string out = (dir.path() / "out.tif").string();
            pictures::WriterOptions options;
            options.tiffCompression = compression;
            runtime::Workers workers(4, 6);
            std::atomic<bool> cancelled{false};
            // New for each conversion. It must end at the whole image's size, so for the short
            // file the 500000 bytes of padding count too.
            std::atomic<std::uint64_t> bytesDone{0};
            runtime::Failure why;
            bool written = false;
            // The OutputFile lives inside the job: it is committed only if writeTiff succeeded,
            // and destroyed before libtiff opens the path.
            workers.runJobs(1, [&](std::size_t) {
                writer::OutputFile file(out, writer::Existing::replace);  // one file, each compression in turn
                written = pictures::writeTiff(
                              {{path, c.width, c.height, pixels.size()}, options, file, workers, cancelled, bytesDone},
                              why) &&
                          file.commit();
            });
            // Indexed by the enum's value, so this order has to follow TiffCompression's.
            const char* const names[] = {"deflate", "lzw", "none"};
            const std::string label = std::string(c.name) + ", " + names[static_cast<int>(compression)];
            ASSERT_TRUE(written) << label << ": " << why.detail;
            EXPECT_EQ(bytesDone.load(), whole.size()) << label;
            const std::string decoded = decodeWithLibtiff(out, c.width, c.height);
            EXPECT_EQ(decoded.size(), expected.size()) << label;
            // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of pixels.
            EXPECT_TRUE(decoded == expected) << label << ": libtiff decodes other pixels";
        }
    }
}

TEST(TiffWriter, FailsWithTheReasonAndLeavesNothing) {
    testing_support::TempDir dir;
    const std::string path = dir.write("in.rgb", pixelsFor(300, 200));
    runtime::Workers workers(2, 4);
    std::atomic<std::uint64_t> bytesDone{0};
    struct Failure {
        const char* name;
        std::string target;
        bool cancelled;
        const char* why;
    };
    // The first target lies in a directory that is never created; the second could be written, but
    // its flag is already set when the writer starts.
    const Failure failures[] = {
        {"an output that cannot be made", (dir.path() / "missing" / "out.tif").string(), false,
         "cannot create a file in"},
        {"an interruption", (dir.path() / "out.tif").string(), true, "interrupted"},
    };
    for (const Failure& f : failures) {
        std::atomic<bool> cancelled{f.cancelled};
        runtime::Failure why;
        // Starts true, so the check below passes only if the writer itself returned false.
        bool written = true;
        workers.runJobs(1, [&](std::size_t) {
            writer::OutputFile file(f.target);
            written = pictures::writeTiff(
                {{path, 300, 200, 180000}, pictures::WriterOptions{}, file, workers, cancelled, bytesDone}, why);
        });
        EXPECT_FALSE(written) << f.name;
        // Only a part of the message is looked for, which leaves its other words free to change.
        EXPECT_NE(why.detail.find(f.why), std::string::npos)
            << f.name << ": saw \"" << why.detail << "\", expected \"" << f.why << "\"";
        // Looked for after the job, when the OutputFile, never committed, has been destroyed.
        EXPECT_FALSE(std::filesystem::exists(f.target)) << f.name;
    }
}

}  // namespace

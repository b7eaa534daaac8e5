// What the shell suite cannot reach easily: memory for what is held whole, and colour spaces no
// tool writes. JPEGs made here with libjpeg itself.
#include "pictures/ImageReader.h"

#include "ExifBlocks.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using testing_support::Bytes;

struct JpegShape {
    int width = 64, height = 48;
    int components = 3;
    J_COLOR_SPACE colourSpace = JCS_YCbCr;
    bool progressive = false;
    Bytes app1;                         // an EXIF payload, or nothing
    std::vector<jpeg_scan_info> scans;  // a scan script of its own, or libjpeg's
};

// A smooth picture in the shape asked for. libjpeg's errors end the test program: the shapes are
// the test's own.
Bytes makeJpeg(const JpegShape& shape) {
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(shape.width);
    c.image_height = static_cast<JDIMENSION>(shape.height);
    c.input_components = shape.components;
    c.in_color_space = shape.colourSpace == JCS_YCbCr ? JCS_RGB : shape.colourSpace;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, shape.colourSpace);
    if (shape.progressive) jpeg_simple_progression(&c);
    if (!shape.scans.empty()) {
        c.scan_info = shape.scans.data();
        c.num_scans = static_cast<int>(shape.scans.size());
    }
    jpeg_start_compress(&c, TRUE);
    if (!shape.app1.empty()) {
        jpeg_write_marker(&c, JPEG_APP0 + 1, shape.app1.data(), static_cast<unsigned>(shape.app1.size()));
    }
    std::vector<JSAMPLE> row(static_cast<std::size_t>(shape.width * shape.components));
    for (int y = 0; y < shape.height; ++y) {
        for (std::size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>((i * 3 + static_cast<std::size_t>(y) * 5) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    Bytes jpeg(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return jpeg;
}

struct Opened {
    std::int32_t width = 0, height = 0;
    std::string kind, error;
    runtime::Fault fault = runtime::Fault::none;
    bool allRows = false;
};

Opened openAndRead(const Bytes& jpeg, const pictures::ReadLimits& limits) {
    testing_support::TempDir dir;
    Opened o;
    runtime::Failure why;
    const auto image = pictures::openImage(dir.write("picture.jpg", jpeg), why, limits);
    o.error = why.detail, o.fault = why.code;
    if (!image) return o;
    o.width = image->width();
    o.height = image->height();
    o.kind = image->kind();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(o.width) * 3);
    for (std::int32_t y = 0; y < o.height; ++y) {
        if (!image->readRow(row.data())) {
            o.error = image->error(), o.fault = image->failure().code;
            return o;
        }
    }
    o.allRows = !image->readRow(row.data()) && image->error().empty();
    if (!o.allRows) o.error = image->error(), o.fault = image->failure().code;
    return o;
}

pictures::ReadLimits within(runtime::MemoryBudget& budget, bool upright = true) {
    return pictures::ReadLimits{runtime::SizeGuard{}, &budget, nullptr, upright};
}

Bytes orientationSix() {
    using testing_support::TiffEntry;
    return testing_support::exifPayload(testing_support::exifTiff(false, {TiffEntry{274, 3, 1, 6}}));
}

// 64 x 48 at 4:2:0: luma 8 x 6 blocks, each chroma 4 x 3; 128 bytes of coefficients a block.
constexpr std::uint64_t kCoefficients = (8 * 6 + 2 * 4 * 3) * 128;
constexpr std::uint64_t kPixels = 64 * 48 * 3;

TEST(JpegReader, BaselineRowsNeedNoMemoryFromTheBudget) {
    runtime::MemoryBudget none(0);
    const Opened o = openAndRead(makeJpeg({}), within(none));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.kind, "JPEG");
    EXPECT_TRUE(o.allRows);
}

TEST(JpegReader, ProgressiveTakesItsCoefficientsFromTheBudget) {
    JpegShape progressive;
    progressive.progressive = true;
    runtime::MemoryBudget tooSmall(kCoefficients - 1);
    EXPECT_EQ(openAndRead(makeJpeg(progressive), within(tooSmall)).error,
              "a progressive JPEG is held whole while read: it needs 9.2 KB of memory, more than the 9.2 KB a run "
              "may use");
    runtime::MemoryBudget enough(kCoefficients);
    EXPECT_TRUE(openAndRead(makeJpeg(progressive), within(enough)).allRows);
}

TEST(JpegReader, ProgressiveAndTurnedIsOneGrantOfBoth) {
    JpegShape shape;
    shape.progressive = true;
    shape.app1 = orientationSix();
    const Bytes jpeg = makeJpeg(shape);
    runtime::MemoryBudget tooSmall(kCoefficients + kPixels - 1);
    EXPECT_EQ(openAndRead(jpeg, within(tooSmall)).error,
              "a photograph turned upright by its EXIF orientation is held whole while read: it needs 18.4 KB of "
              "memory, more than the 18.4 KB a run may use");
    runtime::MemoryBudget enough(kCoefficients + kPixels);
    const Opened turned = openAndRead(jpeg, within(enough));
    EXPECT_TRUE(turned.allRows) << turned.error;
    EXPECT_EQ(turned.width, 48);
    EXPECT_EQ(turned.height, 64);
    // Kept as stored, only the coefficients are held.
    runtime::MemoryBudget coefficients(kCoefficients);
    const Opened stored = openAndRead(jpeg, within(coefficients, false));
    EXPECT_TRUE(stored.allRows) << stored.error;
    EXPECT_EQ(stored.width, 64);
}

TEST(JpegReader, AnInterruptionEndsWhatIsReadWhole) {
    JpegShape progressive;
    progressive.progressive = true;
    JpegShape turned;
    turned.app1 = orientationSix();
    for (const JpegShape& shape : {JpegShape{}, progressive, turned}) {
        std::atomic<bool> cancelled{true};
        const Opened o = openAndRead(makeJpeg(shape), pictures::ReadLimits{runtime::SizeGuard{}, nullptr, &cancelled});
        EXPECT_EQ(o.error, "interrupted");
        EXPECT_EQ(o.fault, runtime::Fault::interrupted);
        EXPECT_FALSE(o.allRows);
    }
}

// The JPEG with its first scan (its SOS segment and entropy-coded data) there `times` times.
Bytes withScanRepeated(const Bytes& jpeg, int times) {
    std::size_t start = 2;
    while (start + 4 < jpeg.size() && !(jpeg[start] == 0xFF && jpeg[start + 1] == 0xDA))
        start += 2 + (std::size_t{jpeg[start + 2]} << 8 | jpeg[start + 3]);
    // The data runs to the next marker that is neither a stuffed byte nor a restart.
    std::size_t end = start + 2 + (std::size_t{jpeg[start + 2]} << 8 | jpeg[start + 3]);
    while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) ++end;
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(start));
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(start),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(end), jpeg.end());
    return out;
}

// Each scan is a pass over its components, so a file of few bytes and many scans could keep the
// decoder busy for minutes: past 30 passes over the whole image it is refused. The two ways
// there: a progressive script that is valid but splits every coefficient into scans of one bit,
// and a sequential file that scans one component again and again.
TEST(JpegReader, ScansPastTheLimitAreRefused) {
    JpegShape bitByBit, simple, oneByOne;
    bitByBit.scans = {{3, {0, 1, 2, 0}, 0, 0, 0, 0}};
    for (int component = 0; component < 3; ++component)
        for (int k = 1; k < 64; ++k) bitByBit.scans.push_back({1, {component, 0, 0, 0}, k, k, 0, 0});
    simple.progressive = true;  // libjpeg's own script: ten scans, about five passes
    // Three scans of one component each: one pass.
    oneByOne.scans = {{1, {0, 0, 0, 0}, 0, 63, 0, 0}, {1, {1, 0, 0, 0}, 0, 63, 0, 0}, {1, {2, 0, 0, 0}, 0, 63, 0, 0}};
    runtime::MemoryBudget budget(64u << 20);
    const struct {
        const char* what;
        Bytes jpeg;
        bool refused;
    } cases[] = {
        {"libjpeg's progressive script", makeJpeg(simple), false},
        {"190 progressive scans of a coefficient each (64 passes)", makeJpeg(bitByBit), true},
        {"one component's scan 10 times (4 passes)", withScanRepeated(makeJpeg(oneByOne), 10), false},
        {"one component's scan 88 times (30 passes)", withScanRepeated(makeJpeg(oneByOne), 88), false},
        {"one component's scan 89 times (30 passes and a third)", withScanRepeated(makeJpeg(oneByOne), 89), true},
    };
    for (const auto& c : cases) {
        const Opened o = openAndRead(c.jpeg, within(budget));
        if (!c.refused) {
            EXPECT_TRUE(o.allRows) << c.what << ": " << o.error;
            continue;
        }
        EXPECT_EQ(o.error,
                  "damaged JPEG data: its scans pass over the image more than 30 times, far more than any encoder "
                  "makes")
            << c.what;
        EXPECT_EQ(o.fault, runtime::Fault::damaged) << c.what;
    }
}

TEST(JpegReader, ColourSpacesBeyondGreyRgbAndCmykAreRefused) {
    JpegShape two;
    two.components = 2;
    two.colourSpace = JCS_UNKNOWN;
    EXPECT_EQ(openAndRead(makeJpeg(two), {}).error,
              "a JPEG of 2 components in a colour space other than grey, YCbCr, RGB or CMYK");
}

}  // namespace

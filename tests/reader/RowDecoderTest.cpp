/*
 * Checks the decoding of a whole pixel file into rows handed one at a time to a consumer, with the
 * first and third byte of each pixel exchanged. The fixture writes a file, decodes it, and leaves
 * a recording consumer holding what arrived. Tests compare that record with literal bytes or with
 * expectedRows, which works the same result out byte by byte. The status is checked separately,
 * because a short file, an image without rows and a consumer that stops early all still count as
 * delivered.
 */
#include "reader/RowDecoder.h"

#include "BlockBoundaryCases.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using reader::DecodeStatus;
using testing_support::expectedRows;
using testing_support::patternedPixels;

// One call to the consumer. The pixels are copied during the call because the decoder reuses its
// buffer for the next row; the pointer is kept only to compare addresses and must not be read
// later.
struct Delivered {
    std::int32_t row;
    std::int32_t lastColumn;
    const std::uint8_t* pointer;
    std::vector<std::uint8_t> pixels;
};

class RecordingConsumer final : public reader::RowConsumer {
public:
    explicit RecordingConsumer(int stopAfter = -1) : stopAfter_(stopAfter) {}
    bool takeRow(std::int32_t row, std::int32_t lastColumn, std::uint8_t* pixels) override {
        // lastColumn is inclusive: 1 means two pixels, so 6 bytes, and -1, which a zero width
        // gives, means none.
        const std::size_t bytes = static_cast<std::size_t>(lastColumn + 1) * 3;
        rows.push_back({row, lastColumn, pixels, std::vector<std::uint8_t>(pixels, pixels + bytes)});
        // A negative stopAfter_ never stops. With 2, the first row returns true (1 < 2) and the
        // second false, so the row that triggers the stop is itself recorded.
        return stopAfter_ < 0 || static_cast<int>(rows.size()) < stopAfter_;
    }
    std::vector<std::uint8_t> allPixels() const {
        std::vector<std::uint8_t> all;
        for (const auto& r : rows) all.insert(all.end(), r.pixels.begin(), r.pixels.end());
        return all;
    }
    std::vector<Delivered> rows;

private:
    int stopAfter_;
};

class RowDecoderTest : public ::testing::Test {
protected:
    // Rows are added to those already recorded, so a test that decodes several files clears the
    // record between them. The file is rewritten under the same name each time.
    DecodeStatus decode(const std::vector<std::uint8_t>& file, std::int32_t width, std::int32_t height) {
        const std::string path = dir.write("image.rgb", file);
        return reader::decodePixelFile(path.c_str(), width, height, rows);
    }
    testing_support::TempDir dir;
    RecordingConsumer rows;
};

TEST_F(RowDecoderTest, DeliversOneRowWithRedAndBlueExchanged) {
    ASSERT_EQ(decode({0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, 2, 1), DecodeStatus::delivered);
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].row, 0);
    EXPECT_EQ(rows.rows[0].lastColumn, 1);
    EXPECT_EQ(rows.rows[0].pixels, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
}

TEST_F(RowDecoderTest, DeliversRowsInFileOrderFromOneBuffer) {
    ASSERT_EQ(decode({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 3), DecodeStatus::delivered);
    ASSERT_EQ(rows.rows.size(), 3u);
    for (std::int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(rows.rows[r].row, r);
        EXPECT_EQ(rows.rows[r].lastColumn, 0);
        EXPECT_EQ(rows.rows[r].pointer, rows.rows[0].pointer);
    }
    EXPECT_EQ(rows.allPixels(), (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

TEST_F(RowDecoderTest, NoRowsWhenHeightIsZeroOrLess) {
    for (std::int32_t height : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        EXPECT_EQ(decode({1, 2, 3}, 1, height), DecodeStatus::delivered) << height;
    }
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(RowDecoderTest, ZeroWidthGivesEmptyRows) {
    ASSERT_EQ(decode({1, 2, 3}, 0, 4), DecodeStatus::delivered);
    ASSERT_EQ(rows.rows.size(), 4u);
    for (const auto& r : rows.rows) {
        EXPECT_EQ(r.lastColumn, -1);
        EXPECT_TRUE(r.pixels.empty());
    }
}

TEST_F(RowDecoderTest, IgnoresBytesBeyondTheImage) {
    const auto file = patternedPixels(4 * 3 * 5 + 100);
    ASSERT_EQ(decode(file, 4, 5), DecodeStatus::delivered);
    EXPECT_EQ(rows.allPixels(), expectedRows(file, 4, 5));
}

// Short files end anywhere: inside a pixel, on a pixel or row boundary, or before the first row.
// Every missing byte must read 0, with nothing left over from the row before.
TEST_F(RowDecoderTest, ZeroFillsWhatAShortFileDoesNotSupply) {
    const std::int32_t width = 5, height = 4;
    // Rows are 15 bytes and the image 60. With 16 bytes, row 1 has only its first byte, which the
    // exchange moves to the pixel's third place: byte 15 of the file lands at 17, and 15 and 16
    // must be zero.
    for (std::size_t length : {0u, 1u, 4u, 14u, 15u, 16u, 31u, 45u, 59u}) {
        rows.rows.clear();
        const auto file = patternedPixels(length);
        ASSERT_EQ(decode(file, width, height), DecodeStatus::delivered);
        ASSERT_EQ(rows.rows.size(), 4u) << "every row goes out, file of " << length << " bytes";
        EXPECT_EQ(rows.allPixels(), expectedRows(file, width, height)) << length << " bytes";
    }
}

TEST_F(RowDecoderTest, DecodesRowsWiderThanTheStandardBuffer) {
    for (std::int32_t width : {33366, 33367, 40000}) {
        rows.rows.clear();
        // Three rows less 7 bytes: the last row lacks its final two pixels and the third byte of
        // the pixel before them, so wide rows meet the zero fill too.
        const auto file = patternedPixels(static_cast<std::size_t>(width) * 3 * 3 - 7);
        ASSERT_EQ(decode(file, width, 3), DecodeStatus::delivered) << width;
        EXPECT_EQ(rows.allPixels(), expectedRows(file, width, 3)) << width;
    }
}

TEST_F(RowDecoderTest, RowsAndFileEndsAtBlockBoundariesDecodeAsAPlainDecode) {
    for (const auto& c : testing_support::kBlockBoundaryCases) {
        SCOPED_TRACE(c.what);
        rows.rows.clear();
        const auto file = patternedPixels(c.fileBytes);
        ASSERT_EQ(decode(file, c.width, c.height), DecodeStatus::delivered);
        ASSERT_EQ(rows.rows.size(), static_cast<std::size_t>(c.height));
        for (std::int32_t r = 0; r < c.height; ++r) {
            ASSERT_EQ(rows.rows[r].row, r);
            // Compared with the first row's address, so changing buffers partway through an image
            // fails even when the pixels are right.
            ASSERT_EQ(rows.rows[r].pointer, rows.rows[0].pointer) << "row " << r << " came in another buffer";
        }
        EXPECT_TRUE(rows.allPixels() == expectedRows(file, c.width, c.height)) << "the rows differ from a plain decode";
    }
}

TEST_F(RowDecoderTest, RefusesWidthsNoRowCanHold) {
    // The largest signed 32-bit value divided by 3 is 715827882; one pixel more needs 2147483649
    // bytes, which no longer fits.
    for (std::int32_t width :
         {-1, -33366, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() / 3 + 1,
          std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(decode({1, 2, 3}, width, 1), DecodeStatus::badWidth) << width;
    }
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(RowDecoderTest, MissingPixelFileDeliversNothing) {
    const std::string path = dir.pathOf("missing.rgb");
    EXPECT_EQ(reader::decodePixelFile(path.c_str(), 2, 2, rows), DecodeStatus::noPixelFile);
    // A height of 0 has no rows to read, yet the missing file must still be reported, so the file
    // is looked for even when nothing would be delivered.
    EXPECT_EQ(reader::decodePixelFile(path.c_str(), 2, 0, rows), DecodeStatus::noPixelFile);
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(RowDecoderTest, AConsumerMayStopTheDecode) {
    RecordingConsumer firstTwo(2);
    const std::string path = dir.write("stop.rgb", patternedPixels(30));
    // Stopping is the consumer's choice and no failure: the status stays delivered with 8 of the
    // 10 rows unsent.
    EXPECT_EQ(reader::decodePixelFile(path.c_str(), 1, 10, firstTwo), DecodeStatus::delivered);
    EXPECT_EQ(firstTwo.rows.size(), 2u);
}

TEST(RowBytes, CountsThreeBytesAPixelWithinThirtyTwoBits) {
    // The result is optional: zero is a valid size for an empty row, while a width that cannot be
    // held gives no value.
    EXPECT_EQ(reader::rowBytesFor(0), 0u);
    EXPECT_EQ(reader::rowBytesFor(33366), 100098u);
    EXPECT_EQ(reader::rowBytesFor(715827882), 2147483646u);
    EXPECT_FALSE(reader::rowBytesFor(715827883).has_value());
    EXPECT_FALSE(reader::rowBytesFor(-1).has_value());
}

}  // namespace

/*
 * Checks that a row reader returns any run of rows, in any order of requests, and turns down runs
 * and sizes it cannot serve. Each test writes patterned bytes to its own temporary folder and
 * opens them with a stated width and height. fileRows computes the expected rows from the same
 * bytes, in file order with no channel exchange.
 */
#include "reader/PixelRows.h"

#include "TempDir.h"

#include <gtest/gtest.h>

namespace {

// The file's own bytes, zeros past its end: what any run of rows must read as.
std::vector<std::uint8_t> fileRows(const std::vector<std::uint8_t>& file, std::size_t rowBytes, int first, int count) {
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t at = rowBytes * static_cast<std::size_t>(first) + i;
        if (at < file.size()) rows[i] = file[at];
    }
    return rows;
}

TEST(RgbRowReader, ReadsAnyRunOfRowsInFileOrder) {
    testing_support::TempDir dir;
    constexpr int kWidth = 5, kHeight = 7;
    // A row is 15 bytes and the image 105. The short file has 67 bytes, so row 4, which starts at
    // byte 60, gets 7 of them and everything after must read zero.
    const struct {
        const char* what;
        std::size_t fileBytes;
    } files[] = {
        {"exact", kWidth * 3 * kHeight},
        {"long", kWidth * 3 * kHeight + 9},
        {"short inside row 4", kWidth * 3 * 4 + 7},
        {"empty", 0},
    };
    for (const auto& f : files) {
        const auto file = testing_support::patternedPixels(f.fileBytes);
        const std::string path = dir.write("p.rgb", file);
        reader::RgbRowReader rows(path.c_str(), kWidth, kHeight);
        ASSERT_TRUE(rows) << f.what;
        // One reader serves all the runs, which also step backwards; the last asks for no rows and
        // must still succeed.
        for (const auto& [first, count] : {std::pair{0, kHeight}, {3, 2}, {4, 3}, {6, 1}, {2, 0}}) {
            // The 0xEE fill shows any byte the reader fails to write, including the zeros it owes
            // past the file's end.
            std::vector<std::uint8_t> got(rows.rowBytes() * static_cast<std::size_t>(count), 0xEE);
            ASSERT_TRUE(rows.readRows(first, count, got.data())) << f.what;
            EXPECT_EQ(got, fileRows(file, rows.rowBytes(), first, count))
                << f.what << " rows " << first << "+" << count;
        }
    }
}

TEST(RgbRowReader, RefusesRowsOutsideTheImageAndUnreadableSizes) {
    testing_support::TempDir dir;
    const std::string path = dir.write("p.rgb", testing_support::patternedPixels(30));
    reader::RgbRowReader rows(path.c_str(), 5, 2);
    std::uint8_t into[30];
    EXPECT_FALSE(rows.readRows(1, 2, into));
    EXPECT_FALSE(rows.readRows(-1, 1, into));
    EXPECT_FALSE(rows.readRows(0, -1, into));
    EXPECT_FALSE(reader::RgbRowReader(path.c_str(), -1, 2));
    // 715827883 * 3 is 2147483649, just past the largest signed 32-bit value.
    EXPECT_FALSE(reader::RgbRowReader(path.c_str(), 715827883, 1));
    EXPECT_FALSE(reader::RgbRowReader(path.c_str(), 5, 0));
    EXPECT_FALSE(reader::RgbRowReader(dir.pathOf("none.rgb").c_str(), 5, 2));
}

}  // namespace

/*
 * Checks how a width and height are read from header text, and how the header file is found from a
 * pixel file's path. One table of texts drives two tests, which give each text to parseHeaderText
 * whole and to HeaderParser byte by byte, so both ways must agree on status and size. The
 * fixture's tests write only header files and pass readImageSize a pixel path, so the pixel file
 * need not exist.
 */
#include "reader/HeaderFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using reader::HeaderStatus;

// The width and height count only when the status is ok; the failing rows leave them at 0 and no
// test reads them.
struct TextCase {
    std::string text;
    HeaderStatus status;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase.
void PrintTo(const TextCase& c, std::ostream* os) { *os << "header text \"" << c.text << "\""; }

class HeaderTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(HeaderTextCases, ParsesLikePercentD) {
    const TextCase& c = GetParam();
    // No row expects -77, so a size that a failed parse has written to shows up.
    reader::ImageSize size{-77, -77};
    EXPECT_EQ(reader::parseHeaderText(c.text, size), c.status);
    if (c.status == HeaderStatus::ok) {
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    } else {
        EXPECT_EQ(size.width, -77) << "a failed parse must leave the size alone";
        EXPECT_EQ(size.height, -77);
    }
}

TEST_P(HeaderTextCases, GivesTheSameVerdictFedOneByteAtATime) {
    const TextCase& c = GetParam();
    reader::HeaderParser parser;
    // Feeding stops once the parser wants no more bytes, and finish() gives the verdict either
    // way. It must also close a number that the text's end cuts off, as in "640 480", and judge
    // the empty text, for which feed() is never called.
    for (char ch : c.text) {
        if (!parser.feed(&ch, 1)) break;
    }
    EXPECT_EQ(parser.finish(), c.status);
    if (c.status == HeaderStatus::ok) {
        EXPECT_EQ(parser.size().width, c.width);
        EXPECT_EQ(parser.size().height, c.height);
    }
}

// A number ends at the first byte that cannot continue it: "640-480" gives 640 and -480, while the
// comma in "640,480" cannot start the second number. Once two numbers are read, what follows has
// no say, not even 99999999999999999. The explicit length 8 keeps the null byte and the four bytes
// after it in the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, HeaderTextCases,
    ::testing::Values(
        TextCase{"640 480", HeaderStatus::ok, 640, 480}, TextCase{"640 480 5 7", HeaderStatus::ok, 640, 480},
        TextCase{"640\n480\n5\n7\n", HeaderStatus::ok, 640, 480},
        TextCase{"640\r\n480\r\n5\r\n7\r\n", HeaderStatus::ok, 640, 480},
        TextCase{"800 600 5 7 and further text", HeaderStatus::ok, 800, 600},
        TextCase{" \t\v\f\r\n320\t\t200", HeaderStatus::ok, 320, 200}, TextCase{"+12 -34", HeaderStatus::ok, 12, -34},
        TextCase{"0 0", HeaderStatus::ok, 0, 0}, TextCase{"-5 -7", HeaderStatus::ok, -5, -7},
        TextCase{"640-480", HeaderStatus::ok, 640, -480}, TextCase{"640 480abc", HeaderStatus::ok, 640, 480},
        TextCase{"0000000000000000640 0480", HeaderStatus::ok, 640, 480},
        TextCase{"2147483647 -2147483648", HeaderStatus::ok, 2147483647, -2147483648},
        TextCase{"640 480 99999999999999999 x", HeaderStatus::ok, 640, 480},
        TextCase{"640 480 junk", HeaderStatus::ok, 640, 480}, TextCase{"", HeaderStatus::notNumbers},
        TextCase{" \n\t ", HeaderStatus::notNumbers}, TextCase{"640", HeaderStatus::notNumbers},
        TextCase{"640 ", HeaderStatus::notNumbers}, TextCase{"640,480", HeaderStatus::notNumbers},
        TextCase{"640abc 480", HeaderStatus::notNumbers}, TextCase{"width 640 480", HeaderStatus::notNumbers},
        TextCase{"- 640 480", HeaderStatus::notNumbers}, TextCase{"640 +", HeaderStatus::notNumbers},
        TextCase{"640 -x", HeaderStatus::notNumbers}, TextCase{"0x10 20", HeaderStatus::notNumbers},
        TextCase{std::string("640\0 480", 8), HeaderStatus::notNumbers},
        TextCase{"2147483648 1", HeaderStatus::outOfRange}, TextCase{"1 -2147483649", HeaderStatus::outOfRange},
        TextCase{"99999999999999999999999 1", HeaderStatus::outOfRange},
        TextCase{"1 4294967296", HeaderStatus::outOfRange}));

class HeaderFileTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
};

TEST_F(HeaderFileTest, ReadsTheHeaderBesideThePixelFile) {
    dir.write("scan.ipr", "640 480 0 0\n");
    const auto reading = reader::readImageSize(dir.pathOf("scan.rgb").c_str());
    EXPECT_EQ(reading.status, HeaderStatus::ok);
    EXPECT_EQ(reading.headerPath, dir.pathOf("scan.ipr"));
    EXPECT_EQ(reading.size.width, 640);
    EXPECT_EQ(reading.size.height, 480);
}

TEST_F(HeaderFileTest, ReadsPastLongRunsOfBlanks) {
    // The 3 stands at offset 100001 and the 4 at offset 170003, so reading only a fixed first part
    // of the file would fail. The 4 is also the last byte, ended by the end of the file alone.
    dir.write("blank.ipr", std::string(100000, ' ') + "\n3\n" + std::string(70000, '\n') + "4");
    const auto reading = reader::readImageSize(dir.pathOf("blank.rgb").c_str());
    EXPECT_EQ(reading.status, HeaderStatus::ok);
    EXPECT_EQ(reading.size.width, 3);
    EXPECT_EQ(reading.size.height, 4);
}

TEST_F(HeaderFileTest, ReportsWhyItCannotRead) {
    dir.write("empty.ipr", "");
    dir.write("words.ipr", "width=640 height=480");
    dir.write("huge.ipr", "640 4800000000");
    EXPECT_EQ(reader::readImageSize(dir.pathOf("none.rgb").c_str()).status, HeaderStatus::missing);
    EXPECT_EQ(reader::readImageSize(dir.pathOf("empty.rgb").c_str()).status, HeaderStatus::notNumbers);
    EXPECT_EQ(reader::readImageSize(dir.pathOf("words.rgb").c_str()).status, HeaderStatus::notNumbers);
    EXPECT_EQ(reader::readImageSize(dir.pathOf("huge.rgb").c_str()).status, HeaderStatus::outOfRange);
    // Three bytes are fewer than the four that the header's extension replaces, so there is no
    // header path to report.
    const auto tooShort = reader::readImageSize("abc");
    EXPECT_EQ(tooShort.status, HeaderStatus::pathTooShort);
    EXPECT_TRUE(tooShort.headerPath.empty());
}

TEST_F(HeaderFileTest, IgnoresTheCaseAndTextOfThePixelExtension) {
    dir.write("A.ipr", "7 9");
    const auto reading = reader::readImageSize(dir.pathOf("A.XYZ").c_str());
    EXPECT_EQ(reading.status, HeaderStatus::ok);
    EXPECT_EQ(reading.size.width, 7);
}

}  // namespace

/*
 * Checks the verdicts on a pixel file and its header as a pair, and the steps that find one file
 * from the name of the other. The table at the top writes both files into a temporary directory
 * and compares inspectPair's status, message and byte counts. Later tests give pixelPathForEither
 * and findPair names in differing letter case and check which existing file is chosen. The last
 * test passes first bytes straight to pictureFormatOf, without files.
 */
#include "reader/PairInspection.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace {

using reader::PairStatus;

// A pixelBytes of 0 writes an empty file, which is another case than none. The expected byte count
// is none in the rows whose header gives no usable size; it is still set when only the pixel file
// is absent.
struct PairCase {
    const char* what;
    std::optional<std::string> header;      // none: no header file
    std::optional<std::size_t> pixelBytes;  // none: no pixel file
    PairStatus status;
    const char* messagePart;
    std::optional<std::uint64_t> expected;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.what; }

class PairVerdicts : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairVerdicts, NameWhatIsWrong) {
    const PairCase& c = GetParam();
    testing_support::TempDir dir;
    if (c.header) dir.write("p.ipr", *c.header);
    // Only the length matters to the expected results, so one filler byte serves for all the
    // pixels.
    if (c.pixelBytes) dir.write("p.rgb", std::string(*c.pixelBytes, '\x55'));
    const reader::PairInspection pair = reader::inspectPair(dir.pathOf("p.rgb"));
    EXPECT_EQ(pair.status, c.status) << pair.message;
    EXPECT_NE(pair.message.find(c.messagePart), std::string::npos) << pair.message;
    // Both sides are optionals: two empty ones are equal, and a count where none is expected
    // fails.
    EXPECT_EQ(pair.expectedBytes, c.expected);
    EXPECT_EQ(pair.header, dir.pathOf("p.ipr"));
    // The pixel file's real size is reported even when the header is absent or cannot be used.
    if (c.pixelBytes)
        EXPECT_EQ(pair.actualBytes, *c.pixelBytes);
    else
        EXPECT_FALSE(pair.actualBytes.has_value());
}

// An image needs width * height * 3 bytes, so "4 2" needs 24 in rows of 12. With 17 bytes, row 0
// is whole and row 1 has 5 bytes, so 7 are short and the damage starts at row 1. A width of
// 715827883 makes a row of 2147483649 bytes, more than a signed 32-bit number holds. The literals
// are split after \xBF, \xFE and \xEF because a hex escape would swallow a following digit 4, and
// before "2\0" because \0 followed by 2 would be one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PairVerdicts,
    ::testing::Values(
        PairCase{"exact", "4 2", 24, PairStatus::ok, "ok", 24},
        PairCase{"short inside row 1", "4 2", 17, PairStatus::shortFile, "short by 7 bytes, so rows from 1 on", 24},
        PairCase{"short at a row boundary", "4 3", 12, PairStatus::shortFile, "rows from 1 on", 36},
        PairCase{"empty pixel file", "4 3", 0, PairStatus::empty, "the pixel file is empty (0 bytes)", 36},
        PairCase{"long", "4 2", 25, PairStatus::longFile, "1 byte beyond the image, ignored", 24},
        PairCase{"no header", std::nullopt, 24, PairStatus::headerMissing, "no header file", std::nullopt},
        PairCase{"header not numbers", "four by two", 24, PairStatus::headerInvalid, "two numbers", std::nullopt},
        PairCase{"header one number", "4", 24, PairStatus::headerInvalid, "two numbers", std::nullopt},
        PairCase{"UTF-8 byte-order mark",
                 "\xEF\xBB\xBF"
                 "4 2",
                 24, PairStatus::headerInvalid, "starts with a UTF-8 byte-order mark", std::nullopt},
        PairCase{"UTF-16 text",
                 std::string("\xFF\xFE"
                             "4\0 \0"
                             "2\0",
                             8),
                 24, PairStatus::headerInvalid, "is UTF-16 text", std::nullopt},
        PairCase{"a byte-order mark's first byte only",
                 "\xEF"
                 "4 2",
                 24, PairStatus::headerInvalid, "the header file does not start with two numbers", std::nullopt},
        // As a Japanese editor saves it: CR LF, and full-width digits when the input method is on.
        PairCase{"CR LF line ends", "4 2\r\n", 24, PairStatus::ok, "ok", 24},
        PairCase{"full-width digits in Shift-JIS", "\x82\x53 \x82\x51\r\n", 24, PairStatus::headerInvalid,
                 "full-width digits (\"\xEF\xBC\x94 \xEF\xBC\x92\", Shift-JIS), which are not read: write them in "
                 "ASCII digits (\"4 2\")",
                 std::nullopt},
        PairCase{"full-width digits in UTF-8, a full-width space", "\xEF\xBC\x94\xE3\x80\x80\xEF\xBC\x92", 24,
                 PairStatus::headerInvalid, "(\"\xEF\xBC\x94\xE3\x80\x80\xEF\xBC\x92\", UTF-8)", std::nullopt},
        PairCase{"a full-width height after an ASCII width", "4 \x82\x51", 24, PairStatus::headerInvalid,
                 "(\"4 \xEF\xBC\x92\", Shift-JIS), which are not read: write them in ASCII digits (\"4 2\")",
                 std::nullopt},
        PairCase{"Shift-JIS but not digits", "\x82\xA0 2", 24, PairStatus::headerInvalid,
                 "the header file does not start with two numbers", std::nullopt},
        PairCase{"number out of range", "4 99999999999", 24, PairStatus::headerInvalid, "32-bit", std::nullopt},
        PairCase{"zero width", "0 2", 24, PairStatus::sizeInvalid, "0 or less", std::nullopt},
        PairCase{"negative height", "4 -2", 24, PairStatus::sizeInvalid, "0 or less", std::nullopt},
        PairCase{"row too wide", "715827883 1", 24, PairStatus::sizeInvalid, "too large", std::nullopt},
        PairCase{"no pixel file", "4 2", std::nullopt, PairStatus::pixelsMissing, "no readable pixel file", 24}));

TEST(PairInspection, ExpectedBytesDoNotOverflow) {
    testing_support::TempDir dir;
    // The widest row that passes: 715827882 * 3 = 2147483646 bytes. Times the greatest height,
    // this needs 64 bits, so the expected product below is written with ull factors. The pixel
    // file stays empty, and the count must be right all the same.
    dir.write("big.ipr", "715827882 2147483647");
    dir.write("big.rgb", "");
    const auto pair = reader::inspectPair(dir.pathOf("big.rgb"));
    EXPECT_EQ(pair.status, PairStatus::empty);
    EXPECT_EQ(pair.expectedBytes, 2147483646ull * 2147483647ull);
}

TEST(PairInspection, AHeaderThatIsAFolderIsCalledOne) {
    testing_support::TempDir dir;
    // The header's name exists but cannot be read as a file, so the status must be headerInvalid
    // and not headerMissing. The 24 pixel bytes are there so that the header is the only thing
    // wrong.
    std::filesystem::create_directory(dir.path() / "p.ipr");
    dir.write("p.rgb", std::string(24, '\x55'));
    const auto pair = reader::inspectPair(dir.pathOf("p.rgb"));
    EXPECT_EQ(pair.status, PairStatus::headerInvalid) << pair.message;
    EXPECT_EQ(pair.message, "the header file " + dir.pathOf("p.ipr") + " is a folder, not a file");
}

TEST(PairInspection, TooShortAPathHasNoHeader) {
    const auto pair = reader::inspectPair("a.b");
    EXPECT_EQ(pair.status, PairStatus::pathInvalid);
    EXPECT_FALSE(pair.header.has_value());
}

TEST(PairInspection, EitherFileNamesThePixelFile) {
    testing_support::TempDir dir;
    dir.write("lower.rgb", "");
    dir.write("upper.RGB", "");
    dir.write("both.rgb", "");
    dir.write("both.RGB", "");
    const struct {
        std::string given, pixels;
    } cases[] = {
        {"lower.ipr", "lower.rgb"}, {"upper.ipr", "upper.RGB"}, {"both.ipr", "both.rgb"},  // .rgb comes first
        {"lower.IPR", "lower.rgb"},  // any case of the header's extension
        {"none.ipr", "none.rgb"},    // neither exists: inspection reports it missing
        {"lower.rgb", "lower.rgb"},  // a pixel file names itself
        {"scan.jpeg", "scan.jpeg"},
    };
    for (const auto& c : cases) {
        // Whole paths are compared, directory included, so both names are lowered in full on
        // Windows.
        std::string found = reader::pixelPathForEither(dir.pathOf(c.given)), expected = dir.pathOf(c.pixels);
#if defined(_WIN32)
        // Names differing only in case are one file there.
        for (std::string* name : {&found, &expected})
            for (char& ch : *name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
#endif
        EXPECT_EQ(found, expected) << c.given;
    }
    // Three bytes cannot hold the header's extension, so the name comes back unchanged.
    EXPECT_EQ(reader::pixelPathForEither(".ip"), ".ip");
}

TEST(PairInspection, TheOtherFileIsFoundInTheGivenCaseFirst) {
#if defined(_WIN32)
    GTEST_SKIP() << "names differing only in case are one file here";
#else
    testing_support::TempDir dir;
    // Only the names matter here; the text in the files is the same throughout. There is no
    // "both.Rgb" and no "both.Ipr", so the row for "both.Rgb" shows that a given pixel name is
    // kept even without a file, while its header falls back to lower case. For "odd" neither the
    // matching case nor the lower case exists, so the other file must be found whatever its case.
    for (const char* name :
         {"both.ipr", "both.IPR", "both.rgb", "both.RGB", "odd.Rgb", "odd.iPr", "like.Rgb", "like.Ipr", "like.ipr"})
        dir.write(name, "2 1");
    const struct {
        const char *given, *pixels, *header;
    } cases[] = {
        {"both.rgb", "both.rgb", "both.ipr"},
        {"both.RGB", "both.RGB", "both.IPR"},
        {"both.ipr", "both.rgb", "both.ipr"},
        {"both.IPR", "both.RGB", "both.IPR"},
        {"both.Rgb", "both.Rgb", "both.ipr"},  // mixed case: its own case, then lower
        {"like.Rgb", "like.Rgb", "like.Ipr"},  // its own case before lower
        // Extensions in cases of their own still pair, from either file.
        {"odd.Rgb", "odd.Rgb", "odd.iPr"},
        {"odd.iPr", "odd.Rgb", "odd.iPr"},
    };
    for (const auto& c : cases) {
        const reader::PairFiles files = reader::findPair(dir.pathOf(c.given));
        // Joining the two names lets one failure show both halves of the pair.
        EXPECT_EQ(files.pixels + " " + files.header, dir.pathOf(c.pixels) + " " + dir.pathOf(c.header)) << c.given;
    }
#endif
}

TEST(PairInspection, WhatANameStandsFor) {
    testing_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "scans");
    dir.write("shot.jpeg", "");
    using Given = reader::PairFiles::Given;
    // The kind of a header name comes from its extension, not from a file: neither "gone" pair
    // exists, yet a pixel name is still offered in the given case, .RGB for .IPR. A folder and a
    // name that is too short come back as the pixels, with an empty header. No row has a header
    // file on disk, so headerFound is false throughout.
    const struct {
        std::string given;
        Given kind;
        std::string pixels, header;
        bool headerFound;
    } cases[] = {
        {dir.pathOf("scans"), Given::folder, dir.pathOf("scans"), "", false},
        {"abc", Given::tooShort, "abc", "", false},
        // The header's name is L_RGB.dll's: the last four bytes replaced, whatever they are.
        {dir.pathOf("shot.jpeg"), Given::pixelFile, dir.pathOf("shot.jpeg"), dir.pathOf("shot..ipr"), false},
        {dir.pathOf("gone.ipr"), Given::headerFile, dir.pathOf("gone.rgb"), dir.pathOf("gone.ipr"), false},
        {dir.pathOf("GONE.IPR"), Given::headerFile, dir.pathOf("GONE.RGB"), dir.pathOf("GONE.IPR"), false},
    };
    for (const auto& c : cases) {
        const reader::PairFiles files = reader::findPair(c.given);
        EXPECT_EQ(files.given, c.kind) << c.given;
        EXPECT_EQ(files.pixels, c.pixels) << c.given;
        EXPECT_EQ(files.header, c.header) << c.given;
        EXPECT_EQ(files.headerFound, c.headerFound) << c.given;
    }
}

TEST(PairInspection, PicturesAreToldByTheirFirstBytes) {
    // The two TIFF starts need an explicit length, since a plain literal would end at its null
    // byte. A netpbm start needs white space after its digit, so "P6" and "P65" are not enough.
    const struct {
        std::string start;
        const char* format;  // nullptr: not a picture
    } cases[] = {
        {"\x89PNG\r\n\x1A\n", "PNG"},
        {"\x89PNG\r\n\x1A", nullptr},  // one byte short of the signature
        {"BM", "BMP"},
        {"\xFF\xD8\xFF\xE0", "JPEG"},
        {"GIF87a", "GIF"},
        {"GIF89a", "GIF"},
        {"GIF90a", nullptr},
        {std::string("II*\0", 4), "TIFF"},
        {std::string("MM\0*", 4), "TIFF"},
        {"P6\n2 1\n255\n", "PPM/PGM/PBM (netpbm)"},
        {"P1 ", "PPM/PGM/PBM (netpbm)"},
        {"P7\n", nullptr},  // PAM
        {"P6", nullptr},
        {"P65", nullptr},
        {"", nullptr},
        {"\x01\xDA", nullptr},  // SGI, which a .rgb may really be, is not one of these
    };
    for (const auto& c : cases) {
        const char* seen =
            reader::pictureFormatOf(reinterpret_cast<const unsigned char*>(c.start.data()), c.start.size());
        // A null result becomes "none" first, because a std::string must not be built from a null
        // pointer; comparing strings also avoids comparing the addresses of two literals.
        EXPECT_EQ(std::string(seen ? seen : "none"), std::string(c.format ? c.format : "none"))
            << "start '" << c.start << "'";
    }
}

}  // namespace

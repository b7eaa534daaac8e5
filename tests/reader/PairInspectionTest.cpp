#include "reader/PairInspection.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace {

using reader::PairStatus;

struct PairCase {
    const char* what;
    std::optional<std::string> header;  // none: no header file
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
    if (c.pixelBytes) dir.write("p.rgb", std::string(*c.pixelBytes, '\x55'));
    const reader::PairInspection pair = reader::inspectPair(dir.pathOf("p.rgb"));
    EXPECT_EQ(pair.status, c.status) << pair.message;
    EXPECT_NE(pair.message.find(c.messagePart), std::string::npos) << pair.message;
    EXPECT_EQ(pair.expectedBytes, c.expected);
    EXPECT_EQ(pair.header, dir.pathOf("p.ipr"));
    if (c.pixelBytes) EXPECT_EQ(pair.actualBytes, *c.pixelBytes);
    else EXPECT_FALSE(pair.actualBytes.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PairVerdicts,
    ::testing::Values(
        PairCase{"exact", "4 2", 24, PairStatus::ok, "ok", 24},
        PairCase{"short inside row 1", "4 2", 17, PairStatus::shortFile, "short by 7 bytes, so rows from 1 on", 24},
        PairCase{"short at a row boundary", "4 3", 12, PairStatus::shortFile, "rows from 1 on", 36},
        PairCase{"empty pixel file", "4 3", 0, PairStatus::shortFile, "short by 36 bytes, so rows from 0 on", 36},
        PairCase{"long", "4 2", 25, PairStatus::longFile, "1 byte beyond the image, ignored", 24},
        PairCase{"no header", std::nullopt, 24, PairStatus::headerMissing, "no header file", std::nullopt},
        PairCase{"header not numbers", "four by two", 24, PairStatus::headerInvalid, "two numbers", std::nullopt},
        PairCase{"header one number", "4", 24, PairStatus::headerInvalid, "two numbers", std::nullopt},
        PairCase{"number out of range", "4 99999999999", 24, PairStatus::headerInvalid, "32-bit", std::nullopt},
        PairCase{"zero width", "0 2", 24, PairStatus::sizeInvalid, "0 or less", std::nullopt},
        PairCase{"negative height", "4 -2", 24, PairStatus::sizeInvalid, "0 or less", std::nullopt},
        PairCase{"row too wide", "715827883 1", 24, PairStatus::sizeInvalid, "too large", std::nullopt},
        PairCase{"no pixel file", "4 2", std::nullopt, PairStatus::pixelsMissing, "no readable pixel file", 24}));

TEST(PairInspection, ExpectedBytesDoNotOverflow) {
    testing_support::TempDir dir;
    dir.write("big.ipr", "715827882 2147483647");
    dir.write("big.rgb", "");
    const auto pair = reader::inspectPair(dir.pathOf("big.rgb"));
    EXPECT_EQ(pair.status, PairStatus::shortFile);
    EXPECT_EQ(pair.expectedBytes, 2147483646ull * 2147483647ull);
}

TEST(PairInspection, AHeaderThatIsAFolderIsCalledOne) {
    testing_support::TempDir dir;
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
        {"lower.ipr", "lower.rgb"},
        {"upper.ipr", "upper.RGB"},
        {"both.ipr", "both.rgb"},        // .rgb comes first
        {"lower.IPR", "lower.rgb"},      // any case of the header's extension
        {"none.ipr", "none.rgb"},        // neither exists: inspection reports it missing
        {"lower.rgb", "lower.rgb"},      // a pixel file names itself
        {"scan.jpeg", "scan.jpeg"},
    };
    for (const auto& c : cases) {
        std::string found = reader::pixelPathForEither(dir.pathOf(c.given)), expected = dir.pathOf(c.pixels);
#if defined(_WIN32)
        // Names differing only in case are one file there.
        for (std::string* name : {&found, &expected})
            for (char& ch : *name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
#endif
        EXPECT_EQ(found, expected) << c.given;
    }
    EXPECT_EQ(reader::pixelPathForEither(".ip"), ".ip");
}

}  // namespace

/*
 * Checks that headerNameFor puts ".ipr" in place of a path's last four bytes, whatever they are,
 * and gives no name for a path with fewer than four. The length therefore stays the same.
 */
#include "reader/HeaderName.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    std::string pixelPath;
    std::string headerPath;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << "pixel path \"" << c.pixelPath << "\""; }

class HeaderNameCases : public ::testing::TestWithParam<NameCase> {};

TEST_P(HeaderNameCases, ReplacesTheLastFourBytes) {
    const auto name = reader::headerNameFor(GetParam().pixelPath);
    // An ASSERT, not an EXPECT, because the next lines dereference the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, GetParam().headerPath);
    EXPECT_EQ(name->size(), GetParam().pixelPath.size());
}

// "shot.jpeg" loses "jpeg" but keeps its dot, hence "shot..ipr". "abcd" is the shortest path that
// has a header name, and nothing of it is left.
INSTANTIATE_TEST_SUITE_P(Paths, HeaderNameCases,
                         ::testing::Values(NameCase{"D:\\img\\a.rgb", "D:\\img\\a.ipr"},
                                           NameCase{"D:\\IMG\\A.RGB", "D:\\IMG\\A.ipr"},
                                           NameCase{"shot.jpeg", "shot..ipr"},
                                           NameCase{"C:\\scan\\photo", "C:\\scan\\p.ipr"}, NameCase{"abcd", ".ipr"},
                                           // Shift-JIS bytes: counted as bytes, left as they are.
                                           NameCase{"C:\\\x93\xC7\x82\xDD.rgb", "C:\\\x93\xC7\x82\xDD.ipr"},
                                           NameCase{std::string(250, 'x') + ".rgb", std::string(250, 'x') + ".ipr"},
                                           NameCase{std::string(5000, 'y') + ".rgb", std::string(5000, 'y') + ".ipr"}));

TEST(HeaderName, PathsShorterThanFourBytesNameNoHeader) {
    for (const char* path : {"", "a", "ab", "abc"}) {
        EXPECT_FALSE(reader::headerNameFor(path).has_value()) << "path '" << path << "'";
    }
}

}  // namespace

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// This suite's reader is the module's: on Windows its paths are ANSI bytes, so where a file
// name starts depends on the code page. "写真\表.rgb" in code page 932 is 8E CA 90 5E 5C 95 5C
// .rgb: the backslash after 写真 separates, the one that ends 表 does not.
TEST(FileNameStart, SeparatorsButNotTrailBytes) {
    const struct {
        std::string path;
        std::size_t posix, codePage932, otherCodePage;
    } cases[] = {
        {"name.rgb", 0, 0, 0},
        {"a/b.rgb", 2, 2, 2},
        {"a\\b.rgb", 0, 2, 2},
        {"folder/", 7, 7, 7},
        {"C:\\\x8E\xCA\x90\x5E\\\x95\x5C.rgb", 0, 8, 10},
        {"\x83\x5C\x83\x74\x83\x67/\x94\x5C.rgb", 7, 7, 9},  // ソフト/能.rgb
        {"\x95\x5C", 0, 0, 2},                               // 表 alone
    };
#if defined(_WIN32)
    const bool japanese = GetACP() == 932;
#endif
    for (const auto& c : cases) {
#if defined(_WIN32)
        const std::size_t expected = japanese ? c.codePage932 : c.otherCodePage;
#else
        const std::size_t expected = c.posix;
#endif
        EXPECT_EQ(platform::fileNameStart(c.path), expected) << c.path;
    }
}

}  // namespace

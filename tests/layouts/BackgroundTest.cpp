// The background's spellings, and the one rule that lays a colour over it: over black exactly the
// values pairs have always had.
#include "layouts/Background.h"
#include "layouts/SampleRules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BackgroundTest, Spellings) {
    const struct {
        const char* text;
        std::optional<layouts::Background> parsed;
    } cases[] = {
        {"black", layouts::Background{0, 0, 0}},
        {"White", layouts::Background{255, 255, 255}},
        {"#123456", layouts::Background{18, 52, 86}},
        {"#aBcDeF", layouts::Background{171, 205, 239}},
        {"#000000", layouts::Background{0, 0, 0}},
        {"", std::nullopt},
        {"pink", std::nullopt},
        {"#12345", std::nullopt},
        {"#1234567", std::nullopt},
        {"#12345g", std::nullopt},
        {"123456", std::nullopt},
        {" white", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(layouts::parseBackground(c.text), c.parsed) << "'" << c.text << "'";
    EXPECT_EQ(layouts::backgroundRefusal("pink"), "'pink' is not a background colour (black, white or #rrggbb)");
}

TEST(BackgroundTest, OverBlackIsTheRuleOfOld) {
    // The rule pairs were made by before there was a background: c * a, rounded once.
    for (std::uint32_t c = 0; c < 256; ++c) {
        for (std::uint32_t a = 0; a < 256; ++a) {
            ASSERT_EQ(layouts::over(c, a, 0), (2 * c * a + 255) / 510) << c << " at " << a;
            ASSERT_EQ(layouts::over(std::uint64_t{c} * 257, std::uint64_t{a} * 257, 65535, 0),
                      (2 * 255 * std::uint64_t{c} * 257 * a * 257 + 65535ull * 65535) / (2 * 65535ull * 65535))
                << c << " at " << a << ", 16-bit";
            ASSERT_EQ(layouts::overPremultiplied(c, a, 255, 0), c) << c << " at " << a << ", premultiplied";
        }
    }
}

TEST(BackgroundTest, OverABackground) {
    // A premultiplied colour above its alpha (damaged data) is full scale, not wrapped around.
    const struct {
        std::uint64_t c, a, maxValue, b;
        std::uint8_t over, premultiplied;
    } cases[] = {
        {200, 0, 255, 18, 18, 218},          {200, 128, 255, 18, 109, 209}, {200, 255, 255, 18, 200, 200},
        {100, 128, 255, 255, 177, 227},      {0, 0, 255, 255, 255, 255},    {65535, 32768, 65535, 0, 128, 255},
        {51400, 32896, 65535, 52, 126, 226}, {3, 1, 3, 255, 255, 255},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layouts::over(c.c, c.a, c.maxValue, c.b), c.over) << c.c << " at " << c.a << " of " << c.maxValue;
        EXPECT_EQ(layouts::overPremultiplied(c.c, c.a, c.maxValue, c.b), c.premultiplied)
            << c.c << " at " << c.a << " of " << c.maxValue;
    }
}

}  // namespace

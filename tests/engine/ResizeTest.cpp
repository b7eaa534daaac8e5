#include "engine/Resampler.h"
#include "engine/Resize.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string shown(reader::ImageSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

TEST(ResizeRequest, TakesWidthByHeightAndRefusesAnythingElseWithTheForm) {
    const struct {
        const char* text;
        bool square;       // --fit: N alone is a square box
        const char* size;  // as parsed, or empty when refused
    } cases[] = {
        {"800x600", false, "800x600"},
        {"800X600", false, "800x600"},
        {"1x1", false, "1x1"},
        {"007x9", false, "7x9"},
        {"715827882x1", false, "715827882x1"},
        {"800", true, "800x800"},
        {"800x600", true, "800x600"},
        {"800", false, ""},
        {"0x5", false, ""},
        {"5x0", false, ""},
        {"-5x5", false, ""},
        {"+5x5", false, ""},
        {"0", true, ""},
        {"-5", true, ""},
        {"x5", false, ""},
        {"5x", false, ""},
        {"", false, ""},
        {"abc", true, ""},
        {"8 00x600", false, ""},
        {"800x600x2", false, ""},
        {"800*600", false, ""},
        {"715827883x1", false, ""},
        {"99999999999x1", false, ""},
        {"1.5x2", false, ""},
    };
    for (const auto& c : cases) {
        reader::ImageSize size;
        std::string why;
        const bool parsed = engine::parseSize(c.text, c.square, size, why);
        EXPECT_EQ(parsed ? shown(size) : "", c.size) << "'" << c.text << "' square " << c.square;
        if (!parsed) {
            EXPECT_NE(why.find("'" + std::string(c.text) + "' is not a size: give " + engine::sizeForm(c.square)),
                      std::string::npos)
                << why;
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
    }
    EXPECT_EQ(engine::sizeRefusal(1, engine::kMaxSide), "");
    EXPECT_EQ(engine::sizeRefusal(0, 5), "each side must be 1 to 715827882");
    EXPECT_EQ(engine::sizeRefusal(5, engine::kMaxSide + 1LL), "each side must be 1 to 715827882");
}

// --fit rounds as vips' thumbnail does (the larger shrink for both sides, each scaled and
// rounded half up, never to nothing) and never enlarges; --resize is the size given.
TEST(ResizeRequest, FitsInsideTheBoxAsVipsRoundsAndNeverEnlarges) {
    using engine::ResizeMode;
    const struct {
        reader::ImageSize source;
        ResizeMode mode;
        reader::ImageSize size;
        const char* expected;
    } cases[] = {
        {{13334, 7500}, ResizeMode::fit, {1024, 1024}, "1024x576"},
        {{1000, 600}, ResizeMode::fit, {256, 256}, "256x154"},  // vipsthumbnail -s 256: 256x154
        {{600, 1000}, ResizeMode::fit, {256, 256}, "154x256"},
        {{100, 50}, ResizeMode::fit, {100, 10}, "20x10"},
        {{65535, 1}, ResizeMode::fit, {100, 100}, "100x1"},
        {{1, 65535}, ResizeMode::fit, {100, 100}, "1x100"},
        {{3, 2}, ResizeMode::fit, {1, 1}, "1x1"},
        {{5, 3}, ResizeMode::fit, {2, 2}, "2x1"},
        {{100, 50}, ResizeMode::fit, {200, 200}, "100x50"},
        {{100, 50}, ResizeMode::fit, {100, 50}, "100x50"},
        {{100, 50}, ResizeMode::exact, {300, 7}, "300x7"},
        {{100, 50}, ResizeMode::exact, {100, 50}, "100x50"},
        {{100, 50}, ResizeMode::none, {10, 10}, "100x50"},
    };
    for (const auto& c : cases) {
        engine::ResizeRequest request;
        request.mode = c.mode;
        request.size = c.size;
        EXPECT_EQ(shown(engine::resizedSize(request, c.source)), c.expected)
            << shown(c.source) << " into " << shown(c.size);
    }
}

// The kernel's bookkeeping over a spread of axes: windows that only move forward and stay
// inside the boxes (the window of rows relies on both), weights that sum to one exactly (flat
// areas stay exact), positive and negative sums within what keeps every sum in 32 bits, and the
// box pre-shrink: only from the reducing gap on, never by the whole factor at gap 2.
TEST(ResizeAxis, KeepsItsWindowsWeightsAndBoxWithinTheirBounds) {
    const struct {
        std::int32_t source, output;
        double gap;
        std::int32_t box;
    } cases[] = {
        {13334, 1024, engine::kReducingGap, 6},  {13334, 256, engine::kThumbnailGap, 52},
        {1000, 600, engine::kReducingGap, 1},    {1000, 251, engine::kReducingGap, 1},
        {1000, 249, engine::kReducingGap, 2},    {5, 7, engine::kReducingGap, 1},
        {1, 9, engine::kReducingGap, 1},         {9, 1, engine::kReducingGap, 4},
        {65535, 100, engine::kReducingGap, 327}, {100, 65535, engine::kReducingGap, 1},
        {301, 100, engine::kReducingGap, 1},     {7, 7, engine::kReducingGap, 1},
    };
    constexpr std::int64_t kOne = 1 << engine::kWeightBits;
    for (const auto& c : cases) {
        const engine::ResizeAxis axis(c.source, c.output, c.gap);
        const std::string what = std::to_string(c.source) + " to " + std::to_string(c.output);
        EXPECT_EQ(axis.box(), c.box) << what;
        EXPECT_EQ(axis.boxes(), (c.source + c.box - 1) / c.box) << what;
        std::vector<std::int32_t> weights(static_cast<std::size_t>(axis.taps()));
        std::int32_t last = 0;
        std::int64_t mostPositive = 0, mostNegative = 0;
        for (std::int32_t i = 0; i < c.output; ++i) {
            const std::int32_t first = axis.tapsOf(i, weights.data());
            ASSERT_EQ(first, axis.firstOf(i)) << what << ", pixel " << i;
            ASSERT_GE(first, last) << what << ", pixel " << i;
            ASSERT_LE(first + axis.taps(), axis.boxes()) << what << ", pixel " << i;
            std::int64_t sum = 0, positive = 0, negative = 0;
            for (const std::int32_t w : weights) (w > 0 ? positive : negative) += w, sum += w;
            ASSERT_EQ(sum, kOne) << what << ", pixel " << i;
            mostPositive = std::max(mostPositive, positive), mostNegative = std::max(mostNegative, -negative);
            last = first;
        }
        EXPECT_LE(mostPositive, kOne * 12720 / 10000) << what;
        EXPECT_LE(mostNegative, kOne * 2720 / 10000) << what;
    }
}

}  // namespace

/*
 * Checks when a planned output size is turned down for being out of proportion to its input, and
 * how the refusal is worded. The guard answers with text: no text means the size may go ahead. The
 * first test walks both limits one byte at a time, with and without allowLarge, and the second
 * compares whole messages.
 */
#include "runtime/SizeGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using runtime::SizeGuard;
constexpr std::uint64_t kFree = SizeGuard::kFreeBytes, kGrowth = SizeGuard::kMaxGrowth;
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

TEST(SizeGuard, RefusesOnlyWhatIsBothOverTheFreeSizeAndOverTheGrowth) {
    // Inputs large enough that the growth decides: kFree is reached at kFree / kGrowth bytes.
    const std::uint64_t input = 2 * kFree / kGrowth;
    // Both limits are inclusive. (kFree + kGrowth) / kGrowth is the smallest whole input whose
    // allowed growth passes kFree, so kFree + 1 is accepted from it. kMost / kGrowth + 1 times
    // kGrowth no longer fits 64 bits, so a guard that multiplied without care would wrap and
    // refuse the largest output wrongly.
    const struct {
        const char* what;
        std::uint64_t inputBytes, outputBytes;
        bool allowLarge, refused;
    } cases[] = {
        {"at the free size, from nothing", 0, kFree, false, false},
        {"just below the free size, from nothing", 0, kFree - 1, false, false},
        {"just above the free size, from nothing", 0, kFree + 1, false, true},
        {"just above the free size, from one byte", 1, kFree + 1, false, true},
        {"at the growth", input, input * kGrowth, false, false},
        {"just below the growth", input, input * kGrowth - 1, false, false},
        {"just above the growth", input, input * kGrowth + 1, false, true},
        {"just above the free size, at the growth", (kFree + kGrowth) / kGrowth, kFree + 1, false, false},
        {"the largest output, from one byte: no overflow", 1, kMost, false, true},
        {"the largest output, from the most it may grow from", kMost / kGrowth + 1, kMost, false, false},
        {"allowed: from nothing", 0, kFree + 1, true, false},
        {"allowed: the largest output, from nothing", 0, kMost, true, false},
        {"allowed: just above the growth", input, input * kGrowth + 1, true, false},
    };
    for (const auto& c : cases) {
        SizeGuard guard;
        guard.allowLarge = c.allowLarge;
        const std::string refusal = guard.refusal(c.inputBytes, c.outputBytes);
        EXPECT_EQ(!refusal.empty(), c.refused)
            << c.what << ": " << c.outputBytes << " bytes from " << c.inputBytes << ", refusal \"" << refusal << "\"";
    }
}

// The library names no front end's option: each front end says how its users lift the guard.
TEST(SizeGuard, ARefusalGivesBothSizesAndTheFrontEndsWayToLiftIt) {
    SizeGuard commandLine;
    commandLine.lifted = "--allow-large";
    EXPECT_EQ(commandLine.refusal(0, 1200000000),
              "1.2 GB from 0 bytes of input is over 1000 times its size; --allow-large makes it anyway");
    // Sizes are given in decimal units with one digit: 1500000 bytes is 1.5 MB. The output here is
    // 2000 times the input, twice the stated limit.
    EXPECT_EQ(commandLine.refusal(1500000, 3000000000),
              "3.0 GB from 1.5 MB of input is over 1000 times its size; --allow-large makes it anyway");
    // With lifted not set, the sentence ends after the size, with no semicolon or advice.
    EXPECT_EQ(SizeGuard{}.refusal(0, 1200000000), "1.2 GB from 0 bytes of input is over 1000 times its size");
}

}  // namespace

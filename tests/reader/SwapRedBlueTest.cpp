#include "reader/SwapRedBlue.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Every length from 0 up past any block size a faster kernel might use, at every start offset
// so misaligned rows are covered; the guard bytes around the row must stay untouched.
TEST(SwapRedBlue, MatchesThePlainExchangeForEveryLengthAndOffset) {
    constexpr std::size_t kGuard = 64;
    for (std::size_t offset = 0; offset < 4; ++offset) {
        for (std::size_t pixels = 0; pixels <= 300; ++pixels) {
            auto buffer = testing_support::patternedPixels(kGuard * 2 + offset + pixels * 3);
            const auto original = buffer;
            reader::swapRedBlue(buffer.data() + kGuard + offset, pixels);
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                std::size_t from = i;
                if (i >= kGuard + offset && i < kGuard + offset + pixels * 3) {
                    const std::size_t channel = (i - kGuard - offset) % 3;
                    from = i - channel + (2 - channel);
                }
                ASSERT_EQ(buffer[i], original[from])
                    << "byte " << i << ", " << pixels << " pixels at offset " << offset;
            }
        }
    }
}

TEST(SwapRedBlue, TwiceRestoresTheRow) {
    auto row = testing_support::patternedPixels(3 * 1001);
    const auto original = row;
    reader::swapRedBlue(row.data(), 1001);
    EXPECT_NE(row, original);
    reader::swapRedBlue(row.data(), 1001);
    EXPECT_EQ(row, original);
}

}  // namespace

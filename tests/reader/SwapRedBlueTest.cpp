#include "reader/SwapRedBlue.h"

#include "TempDir.h"
#if defined(_WIN32) && defined(__i386__)
#include "StackOffsetCall.h"
#endif

#include <gtest/gtest.h>

#include <vector>

namespace {

using reader::SwapPath;

class SwapKernels : public ::testing::TestWithParam<SwapPath> {
protected:
    void SetUp() override {
        kernel = reader::swapKernelFor(GetParam());
        if (kernel == nullptr) GTEST_SKIP() << "this CPU has no " << reader::nameOf(GetParam()) << " path";
    }
    reader::SwapKernel kernel = nullptr;
};

// Every length from 0 up past two steps of the widest kernel, at every start offset so
// misaligned rows are covered; the guard bytes around the row must stay untouched.
TEST_P(SwapKernels, MatchTheByteExchangeForEveryLengthAndOffset) {
    constexpr std::size_t kGuard = 64;
    for (std::size_t offset = 0; offset < 32; ++offset) {
        for (std::size_t pixels = 0; pixels <= 200; ++pixels) {
            auto buffer = testing_support::patternedPixels(kGuard * 2 + offset + pixels * 3);
            const auto original = buffer;
            kernel(buffer.data() + kGuard + offset, pixels);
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

TEST_P(SwapKernels, AgreeWithThePlainLoopOnALongRow) {
    auto row = testing_support::patternedPixels(3 * 100003 + 1);
    auto expected = row;
    kernel(row.data() + 1, 100003);
    reader::swapRedBluePlain(expected.data() + 1, 100003);
    EXPECT_EQ(row, expected);
    kernel(row.data() + 1, 100003);
    reader::swapRedBluePlain(expected.data() + 1, 100003);
    EXPECT_EQ(row, expected) << "twice restores the row";
}

#if defined(_WIN32) && defined(__i386__)
// A kernel built for SSSE3 or AVX2 may keep vectors in 16-byte-aligned stack slots; called on
// a stack of any 4-byte alignment it must neither fault nor compute anything else.
TEST_P(SwapKernels, RunAtEveryStackAlignment) {
    for (unsigned offset : {0u, 4u, 8u, 12u}) {
        auto row = testing_support::patternedPixels(3 * 1000);
        auto expected = row;
        reader::swapRedBluePlain(expected.data(), 1000);
        testing_support::callAtStackOffset(offset, kernel, {testing_support::word(row.data()), 1000u});
        EXPECT_EQ(row, expected) << "stack offset " << offset;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, SwapKernels,
                         ::testing::Values(SwapPath::plain, SwapPath::words, SwapPath::ssse3, SwapPath::avx2),
                         [](const auto& info) { return std::string(reader::nameOf(info.param)); });

TEST(SwapKernelChoice, TheBestPathRunsHere) {
    EXPECT_NE(reader::bestSwapKernel(), nullptr);
    EXPECT_NE(reader::swapKernelFor(reader::bestSwapPath()), nullptr);
    std::printf("swap kernel on this machine: %s\n", reader::nameOf(reader::bestSwapPath()));
}

}  // namespace

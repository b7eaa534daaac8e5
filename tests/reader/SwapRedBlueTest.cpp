/*
 * Checks every implementation of the red and blue exchange, both in place and from one buffer to
 * another, against a byte-by-byte reference. Each fixture is run once per SwapPath: SetUp looks up
 * that path's kernel, and the tests call it through the function pointer with a pixel count, not a
 * byte count. Lengths and offsets are swept to reach the ends and misaligned starts of rows, then
 * long rows are compared with the plain loop. On 32-bit Windows the kernels also run at each
 * 4-byte stack alignment.
 */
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
        // A null kernel means the processor lacks the instructions. Skipping in SetUp keeps the
        // test body from running, so the bodies can call the kernel without a check.
        if (kernel == nullptr) GTEST_SKIP() << "this CPU has no " << reader::nameOf(GetParam()) << " path";
    }
    reader::SwapKernel kernel = nullptr;
};

// Every length from 0 up past two steps of the widest kernel, at every start offset so
// misaligned rows are covered; the guard bytes around the row must stay untouched.
TEST_P(SwapKernels, MatchTheByteExchangeForEveryLengthAndOffset) {
    constexpr std::size_t kGuard = 64;
    // Thirty-two consecutive offsets cover every start address modulo 32, wherever the vector
    // itself was allocated.
    for (std::size_t offset = 0; offset < 32; ++offset) {
        for (std::size_t pixels = 0; pixels <= 200; ++pixels) {
            auto buffer = testing_support::patternedPixels(kGuard * 2 + offset + pixels * 3);
            const auto original = buffer;
            kernel(buffer.data() + kGuard + offset, pixels);
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                std::size_t from = i;
                // Inside the row, from is the place the byte must have come from: channel 0 reads
                // two bytes ahead, channel 1 itself, channel 2 two bytes back. Outside it, from
                // stays i, so the same assertion checks the guard bytes.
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
    // The row starts one byte in and ends exactly at the end of the vector. Comparing whole
    // vectors also checks that the leading byte is left alone.
    auto row = testing_support::patternedPixels(3 * 100003 + 1);
    auto expected = row;
    kernel(row.data() + 1, 100003);
    reader::swapRedBluePlain(expected.data() + 1, 100003);
    EXPECT_EQ(row, expected);
    // The kernel now works on its own output, and the plain loop on its own, so the two must agree
    // over a second pass as well.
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
        // Arguments travel as 32-bit words, which hold both pointers and sizes on this target.
        // Their order must match the kernel's parameters: the row, then the pixel count.
        testing_support::callAtStackOffset(offset, kernel, {testing_support::word(row.data()), 1000u});
        EXPECT_EQ(row, expected) << "stack offset " << offset;
    }
}
#endif

// The path's name becomes part of the test's name, so nameOf must give distinct names made only of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Paths, SwapKernels,
                         ::testing::Values(SwapPath::plain, SwapPath::words, SwapPath::ssse3, SwapPath::avx2),
                         [](const auto& info) { return std::string(reader::nameOf(info.param)); });

class SwapCopyKernels : public ::testing::TestWithParam<SwapPath> {
protected:
    void SetUp() override {
        kernel = reader::swapCopyKernelFor(GetParam());
        if (kernel == nullptr) GTEST_SKIP() << "this CPU has no " << reader::nameOf(GetParam()) << " path";
    }
    reader::SwapCopyKernel kernel = nullptr;
};

// As above, with source and target at independent offsets (every target alignment occurs) and
// past the length where the AVX2 copy starts its blocks: the target must hold the byte loop's
// output, its guard bytes untouched, and the source must not change.
TEST_P(SwapCopyKernels, MatchTheByteLoopForEveryLengthAndOffset) {
    constexpr std::size_t kGuard = 64;
    for (std::size_t offset = 0; offset < 32; ++offset) {
        // 7 shares no factor with 32, so the 32 source offsets map to 32 different target offsets:
        // 5 gives 35 % 32 = 3. This covers each alignment of either side without trying all 1024
        // pairs.
        const std::size_t toOffset = offset * 7 % 32;
        for (std::size_t pixels = 0; pixels <= 320; ++pixels) {
            const auto source = testing_support::patternedPixels(offset + pixels * 3 + kGuard);
            auto copy = source;
            std::vector<std::uint8_t> target(kGuard * 2 + toOffset + pixels * 3, 0xA5);
            // Both buffers start with the same 0xA5 fill, and the reference writes only the row.
            // Comparing them whole therefore checks the pixels and both guards at once.
            auto expected = target;
            reader::swapCopyRedBluePlain(source.data() + offset, expected.data() + kGuard + toOffset, pixels);
            kernel(copy.data() + offset, target.data() + kGuard + toOffset, pixels);
            ASSERT_EQ(target, expected) << pixels << " pixels from offset " << offset << " to " << toOffset;
            ASSERT_EQ(copy, source) << "the source changed";
        }
    }
}

TEST_P(SwapCopyKernels, AgreeWithThePlainLoopOnALongRow) {
    const auto row = testing_support::patternedPixels(3 * 100003 + 1);
    // The source starts at 1 and the target at 2, so the two are misaligned differently. The
    // 300009 copied bytes leave two before and one after in the target, which must stay zero.
    std::vector<std::uint8_t> target(row.size() + 2), expected(row.size() + 2);
    kernel(row.data() + 1, target.data() + 2, 100003);
    reader::swapCopyRedBluePlain(row.data() + 1, expected.data() + 2, 100003);
    EXPECT_EQ(target, expected);
}

TEST_P(SwapCopyKernels, GiveWhatTheInPlaceKernelGives) {
    const reader::SwapKernel inPlace = reader::swapKernelFor(GetParam());
    auto row = testing_support::patternedPixels(3 * 5000);
    std::vector<std::uint8_t> target(row.size());
    // The copy has to come first, since the in-place kernel overwrites the row that the copy
    // reads.
    kernel(row.data(), target.data(), 5000);
    inPlace(row.data(), 5000);
    EXPECT_EQ(target, row);
}

#if defined(_WIN32) && defined(__i386__)
TEST_P(SwapCopyKernels, RunAtEveryStackAlignment) {
    for (unsigned offset : {0u, 4u, 8u, 12u}) {
        const auto row = testing_support::patternedPixels(3 * 1000);
        std::vector<std::uint8_t> target(row.size()), expected(row.size());
        reader::swapCopyRedBluePlain(row.data(), expected.data(), 1000);
        testing_support::callAtStackOffset(
            offset, kernel, {testing_support::word(row.data()), testing_support::word(target.data()), 1000u});
        EXPECT_EQ(target, expected) << "stack offset " << offset;
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, SwapCopyKernels,
                         ::testing::Values(SwapPath::plain, SwapPath::words, SwapPath::ssse3, SwapPath::avx2),
                         [](const auto& info) { return std::string(reader::nameOf(info.param)); });

TEST(SwapKernelChoice, TheBestPathRunsHere) {
    EXPECT_NE(reader::bestSwapKernel(), nullptr);
    EXPECT_NE(reader::bestSwapCopyKernel(), nullptr);
    EXPECT_NE(reader::swapKernelFor(reader::bestSwapPath()), nullptr);
    // The log then shows which path this machine picked, which helps explain skipped paths.
    std::printf("swap kernel on this machine: %s\n", reader::nameOf(reader::bestSwapPath()));
}

}  // namespace

// The red/blue exchange: the first and third byte of every 3-byte pixel trade places, either in
// place or on the way from one buffer to another (the copy forms, for rows taken out of a larger
// block read from the file). Several kernels do each, all bit-identical: a plain byte loop, a
// 32-bit word form that every i686 runs (four pixels in three words), an SSSE3 shuffle and AVX2
// blends where the CPU and the operating system support them. The choice is made by asking the
// CPU, never stored, so callers pick a kernel once per image and keep it for every row.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reader {

using SwapKernel = void (*)(std::uint8_t* pixels, std::size_t pixelCount);
// Writes the exchanged pixels of `from` to `to`; the two ranges must not overlap.
using SwapCopyKernel = void (*)(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount);

enum class SwapPath { plain, words, ssse3, avx2 };

// Null when this CPU or build cannot run that path.
SwapKernel swapKernelFor(SwapPath path);

// The fastest path this CPU and operating system support.
SwapPath bestSwapPath();

// The kernel for that path, asking the CPU once.
SwapKernel bestSwapKernel();

SwapCopyKernel swapCopyKernelFor(SwapPath path);
SwapCopyKernel bestSwapCopyKernel();

const char* nameOf(SwapPath path);

// The plain loop: the reference the other kernels are held to.
void swapRedBluePlain(std::uint8_t* pixels, std::size_t pixelCount);
void swapRedBlueWords(std::uint8_t* pixels, std::size_t pixelCount);

// Inline, so a decoder of very narrow rows can use it without a call per row.
inline void swapCopyRedBluePlain(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount) {
    for (; pixelCount-- > 0; from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}
void swapCopyRedBlueWords(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount);

}  // namespace reader

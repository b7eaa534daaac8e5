#include "SwapRedBlue.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#define LRGB_X86 1
#endif

namespace reader {

#if LRGB_X86
void swapRedBlueSsse3(std::uint8_t* pixels, std::size_t pixelCount);
void swapRedBlueAvx2(std::uint8_t* pixels, std::size_t pixelCount);
void swapCopyRedBlueSsse3(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount);
void swapCopyRedBlueAvx2(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount);
#endif

void swapRedBluePlain(std::uint8_t* pixels, std::size_t pixelCount) {
    for (std::uint8_t* p = pixels; pixelCount-- > 0; p += 3) {
        const std::uint8_t red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the word form assumes little-endian words");

namespace {

// Four pixels, three little-endian words:
//   in   R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3
//   out  B0 G0 R0 B1 | G1 R1 B2 G2 | R2 B3 G3 R3
// `from` and `to` may be the same: all three words are loaded before any is stored.
inline void swapFourPixels(const std::uint8_t* from, std::uint8_t* to) {
    std::uint32_t w[3];
    std::memcpy(w, from, sizeof w);
    const std::uint32_t o0 =
        ((w[0] >> 16) & 0xFFu) | (w[0] & 0xFF00u) | ((w[0] & 0xFFu) << 16) | ((w[1] & 0xFF00u) << 16);
    const std::uint32_t o1 = (w[1] & 0xFFu) | ((w[0] >> 16) & 0xFF00u) | ((w[2] & 0xFFu) << 16) | (w[1] & 0xFF000000u);
    const std::uint32_t o2 =
        ((w[1] >> 16) & 0xFFu) | ((w[2] >> 16) & 0xFF00u) | (w[2] & 0xFF0000u) | ((w[2] & 0xFF00u) << 16);
    // Three word stores: one 12-byte copy through the stack stalls store forwarding.
    std::memcpy(to, &o0, 4);
    std::memcpy(to + 4, &o1, 4);
    std::memcpy(to + 8, &o2, 4);
}

}  // namespace

void swapRedBlueWords(std::uint8_t* pixels, std::size_t pixelCount) {
    std::uint8_t* p = pixels;
    for (; pixelCount >= 4; pixelCount -= 4, p += 12) swapFourPixels(p, p);
    swapRedBluePlain(p, pixelCount);
}

void swapCopyRedBlueWords(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount) {
    for (; pixelCount >= 4; pixelCount -= 4, from += 12, to += 12) swapFourPixels(from, to);
    swapCopyRedBluePlain(from, to, pixelCount);
}

namespace {

#if LRGB_X86
struct CpuFeatures {
    bool ssse3 = false;
    bool avx2 = false;
};

CpuFeatures cpuFeatures() {
    CpuFeatures f;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
    f.ssse3 = (ecx & bit_SSSE3) != 0;
    // AVX2 needs the CPU to have it and the operating system to save the YMM registers
    // (OSXSAVE set, XCR0 bits 1 and 2).
    const bool osSavesYmm = [&] {
        if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        return (xcr0Low & 6u) == 6u;
    }();
    if (osSavesYmm && __get_cpuid_max(0, nullptr) >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx & bit_AVX2) != 0;
    }
    return f;
}
#endif

}  // namespace

namespace {

#if LRGB_X86
SwapPath bestPathFor(const CpuFeatures& f) {
    if (f.avx2) return SwapPath::avx2;
    if (f.ssse3) return SwapPath::ssse3;
    return SwapPath::words;
}
#else
struct CpuFeatures {};
CpuFeatures cpuFeatures() { return {}; }
SwapPath bestPathFor(const CpuFeatures&) { return SwapPath::words; }
#endif

SwapKernel kernelFor(SwapPath path, [[maybe_unused]] const CpuFeatures& f) {
    switch (path) {
    case SwapPath::plain: return &swapRedBluePlain;
    case SwapPath::words: return &swapRedBlueWords;
#if LRGB_X86
    case SwapPath::ssse3: return f.ssse3 ? &swapRedBlueSsse3 : nullptr;
    case SwapPath::avx2: return f.avx2 ? &swapRedBlueAvx2 : nullptr;
#else
    case SwapPath::ssse3:
    case SwapPath::avx2: return nullptr;
#endif
    }
    return nullptr;
}

// The plain loop is inline in the header; this is its one out-of-line copy, for the table.
void swapCopyPlain(const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount) {
    swapCopyRedBluePlain(from, to, pixelCount);
}

SwapCopyKernel copyKernelFor(SwapPath path, [[maybe_unused]] const CpuFeatures& f) {
    switch (path) {
    case SwapPath::plain: return &swapCopyPlain;
    case SwapPath::words: return &swapCopyRedBlueWords;
#if LRGB_X86
    case SwapPath::ssse3: return f.ssse3 ? &swapCopyRedBlueSsse3 : nullptr;
    case SwapPath::avx2: return f.avx2 ? &swapCopyRedBlueAvx2 : nullptr;
#else
    case SwapPath::ssse3:
    case SwapPath::avx2: return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace

SwapKernel swapKernelFor(SwapPath path) { return kernelFor(path, cpuFeatures()); }

SwapCopyKernel swapCopyKernelFor(SwapPath path) { return copyKernelFor(path, cpuFeatures()); }

SwapCopyKernel bestSwapCopyKernel() {
    const CpuFeatures f = cpuFeatures();
    return copyKernelFor(bestPathFor(f), f);
}

SwapPath bestSwapPath() { return bestPathFor(cpuFeatures()); }

SwapKernel bestSwapKernel() {
    const CpuFeatures f = cpuFeatures();
    return kernelFor(bestPathFor(f), f);
}

const char* nameOf(SwapPath path) {
    switch (path) {
    case SwapPath::plain: return "plain";
    case SwapPath::words: return "words";
    case SwapPath::ssse3: return "ssse3";
    case SwapPath::avx2: return "avx2";
    }
    return "unknown";
}

}  // namespace reader

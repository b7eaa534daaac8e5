// SSSE3 and AVX2 kernels, compiled for those instruction sets function by function, so the
// rest of the module still runs on any i686; they are only called after the CPU was asked.
//
// One step covers 8 pixels (24 bytes). Its output is three 8-byte pieces, and each piece's
// bytes come from within 2 bytes of it, so three 16-byte loads at offsets 0, 4 and 8 hold all
// a piece needs; one shuffle mask per load puts each byte in place. Every load of a step comes
// before its stores, and no step reads what an earlier one wrote, so the exchange is safe in
// place. AVX2 runs two such steps at once, one in each 128-bit lane.
#include "SwapRedBlue.h"

#include <immintrin.h>

namespace reader {

namespace {

// Byte i of a 24-byte step comes from byte from(i) = i - i % 3 + 2 - i % 3.
// Mask for the load at `base`: output bytes [first, first + 8) of the step, placed at mask
// positions [at, at + 8); every other position yields 0 (-128).
constexpr std::int8_t fromByte(int i) { return static_cast<std::int8_t>(i - i % 3 + 2 - i % 3); }

#define LRGB_PIECE(base, first, at, k) \
    static_cast<char>((k) >= (at) && (k) < (at) + 8 ? fromByte((first) + (k) - (at)) - (base) : -128)
#define LRGB_MASK(base, first, at)                                                                    \
    LRGB_PIECE(base, first, at, 0), LRGB_PIECE(base, first, at, 1), LRGB_PIECE(base, first, at, 2),   \
        LRGB_PIECE(base, first, at, 3), LRGB_PIECE(base, first, at, 4), LRGB_PIECE(base, first, at, 5), \
        LRGB_PIECE(base, first, at, 6), LRGB_PIECE(base, first, at, 7), LRGB_PIECE(base, first, at, 8), \
        LRGB_PIECE(base, first, at, 9), LRGB_PIECE(base, first, at, 10), LRGB_PIECE(base, first, at, 11), \
        LRGB_PIECE(base, first, at, 12), LRGB_PIECE(base, first, at, 13), LRGB_PIECE(base, first, at, 14), \
        LRGB_PIECE(base, first, at, 15)

// Piece 0 (output 0..7) from the load at 0, piece 1 (output 8..15) from the load at 4, both
// into one 16-byte store; piece 2 (output 16..23) from the load at 8, into an 8-byte store.
alignas(16) constexpr char kMask0[16] = {LRGB_MASK(0, 0, 0)};
alignas(16) constexpr char kMask1[16] = {LRGB_MASK(4, 8, 8)};
alignas(16) constexpr char kMask2[16] = {LRGB_MASK(8, 16, 0)};

#undef LRGB_MASK
#undef LRGB_PIECE

constexpr std::size_t kStepPixels = 8;
constexpr std::size_t kStepBytes = 24;

// 16 bytes at `at` in the low lane, the 16 bytes one step further in the high lane.
__attribute__((target("avx2"), always_inline)) inline __m256i loadTwoSteps(const std::uint8_t* at) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + kStepBytes));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

}  // namespace

__attribute__((target("ssse3"))) void swapRedBlueSsse3(std::uint8_t* pixels, std::size_t pixelCount) {
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask0));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask1));
    const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask2));
    std::uint8_t* p = pixels;
    for (; pixelCount >= kStepPixels; pixelCount -= kStepPixels, p += kStepBytes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i front = _mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), front);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_shuffle_epi8(c, m2));
    }
    swapRedBlueWords(p, pixelCount);
}

__attribute__((target("avx2"))) void swapRedBlueAvx2(std::uint8_t* pixels, std::size_t pixelCount) {
    const __m256i m0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kMask0)));
    const __m256i m1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kMask1)));
    const __m256i m2 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kMask2)));
    std::uint8_t* p = pixels;
    for (; pixelCount >= 2 * kStepPixels; pixelCount -= 2 * kStepPixels, p += 2 * kStepBytes) {
        const __m256i a = loadTwoSteps(p);
        const __m256i b = loadTwoSteps(p + 4);
        const __m256i c = loadTwoSteps(p + 8);
        const __m256i front = _mm256_or_si256(_mm256_shuffle_epi8(a, m0), _mm256_shuffle_epi8(b, m1));
        const __m256i back = _mm256_shuffle_epi8(c, m2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(front));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_castsi256_si128(back));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + kStepBytes), _mm256_extracti128_si256(front, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + kStepBytes + 16), _mm256_extracti128_si256(back, 1));
    }
    _mm256_zeroupper();
    swapRedBlueSsse3(p, pixelCount);
}

}  // namespace reader

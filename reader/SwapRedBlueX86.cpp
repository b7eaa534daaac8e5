// SSSE3 and AVX2 kernels, in place and copying, compiled for those instruction sets function by function, so the
// rest of the module still runs on any i686; they are only called after the CPU was asked.
//
// One step covers 8 pixels (24 bytes). Its output is three 8-byte pieces, and each piece's
// bytes come from within 2 bytes of it, so three 16-byte loads at offsets 0, 4 and 8 hold all
// a piece needs; one shuffle mask per load puts each byte in place. Every load of a step comes
// before its stores, and no step reads what an earlier one wrote, so the exchange is safe in
// place.
#include "SwapRedBlue.h"

#include <immintrin.h>

#include <algorithm>

namespace reader {

namespace {

// Byte i of a 24-byte step comes from byte from(i) = i - i % 3 + 2 - i % 3.
// Mask for the load at `base`: output bytes [first, first + 8) of the step, placed at mask
// positions [at, at + 8); every other position yields 0 (-128).
constexpr std::int8_t fromByte(int i) { return static_cast<std::int8_t>(i - i % 3 + 2 - i % 3); }

#define LRGB_PIECE(base, first, at, k) \
    static_cast<char>((k) >= (at) && (k) < (at) + 8 ? fromByte((first) + (k) - (at)) - (base) : -128)
#define LRGB_MASK(base, first, at)                                                                         \
    LRGB_PIECE(base, first, at, 0), LRGB_PIECE(base, first, at, 1), LRGB_PIECE(base, first, at, 2),        \
        LRGB_PIECE(base, first, at, 3), LRGB_PIECE(base, first, at, 4), LRGB_PIECE(base, first, at, 5),    \
        LRGB_PIECE(base, first, at, 6), LRGB_PIECE(base, first, at, 7), LRGB_PIECE(base, first, at, 8),    \
        LRGB_PIECE(base, first, at, 9), LRGB_PIECE(base, first, at, 10), LRGB_PIECE(base, first, at, 11),  \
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

namespace {

__attribute__((target("ssse3"), always_inline)) inline void ssse3CopyStep(const std::uint8_t* from, std::uint8_t* to,
                                                                          __m128i m0, __m128i m1, __m128i m2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
    const __m128i front = _mm_or_si128(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(b, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), front);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm_shuffle_epi8(c, m2));
}

// Pixels [start, pixelCount) in steps of 8. Narrow rows reach here on every row, so the last
// few pixels are not left to a slower loop: the last step is moved back to end on the last
// pixel and writes some pixels again, with the same bytes, which only a copy can do. Inline in
// both copy kernels, for the same reason.
__attribute__((target("ssse3"), always_inline)) inline void ssse3Copy(const std::uint8_t* from, std::uint8_t* to,
                                                                      std::size_t pixelCount, std::size_t start = 0) {
    if (pixelCount < kStepPixels) {
        swapCopyRedBluePlain(from + start * 3, to + start * 3, pixelCount - start);
        return;
    }
    const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask0));
    const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask1));
    const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(kMask2));
    std::size_t at = start;
    for (; at + kStepPixels <= pixelCount; at += kStepPixels) ssse3CopyStep(from + at * 3, to + at * 3, m0, m1, m2);
    if (at < pixelCount) {
        const std::size_t last = pixelCount - kStepPixels;
        ssse3CopyStep(from + last * 3, to + last * 3, m0, m1, m2);
    }
}

}  // namespace

__attribute__((target("ssse3"))) void swapCopyRedBlueSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                           std::size_t pixelCount) {
    ssse3Copy(from, to, pixelCount);
}

// AVX2 needs no shuffle: within a 32-byte block at p, byte i of the output is input byte i + 2
// where i starts a pixel, input byte i - 2 where i ends one, and input byte i otherwise. Three
// loads (at p - 2, p, p + 2) and two blends give the block; the selections repeat every three
// blocks (96 bytes). The load at p - 2 of the next block is taken before this block's store,
// so it still sees the input bytes it needs. Blocks are 32-byte aligned, so no store splits a
// cache line; the pixels cut by the first and last block edge get their one outside byte from
// a copy taken before the blocks run, and whole pixels before and after go through SSSE3.
namespace {

// Selects the bytes that end a pixel, for a block whose first byte has place `start` (0, 1 or
// 2) within its pixel. The bytes that start a pixel are those that end one in a block with
// place start + 2, so three masks serve all six selections, which keeps the loop within
// i686's eight vector registers.
struct PixelEnds {
    alignas(32) char select[32];
};

constexpr PixelEnds pixelEnds(int start) {
    PixelEnds m{};
    for (int i = 0; i < 32; ++i) m.select[i] = static_cast<char>((start + i) % 3 == 2 ? -128 : 0);
    return m;
}

constexpr PixelEnds kPixelEnds[3] = {pixelEnds(0), pixelEnds(1), pixelEnds(2)};

constexpr std::size_t kBlockBytes = 32;
constexpr std::size_t kPeriodBytes = 3 * kBlockBytes;

__attribute__((target("avx2"), always_inline)) inline __m256i loadAt(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

}  // namespace

__attribute__((target("avx2"))) void swapRedBlueAvx2(std::uint8_t* pixels, std::size_t pixelCount) {
    std::uint8_t* const end = pixels + pixelCount * 3;
    // The first block starts 32-byte aligned and at least 2 bytes in, for its load at p - 2;
    // the last needs 30 bytes after it, for the next block's load taken early.
    const auto misalignment = (reinterpret_cast<std::uintptr_t>(pixels) + 2) % kBlockBytes;
    std::uint8_t* p = pixels + 2 + (misalignment == 0 ? 0 : kBlockBytes - misalignment);
    if (end - p < static_cast<std::ptrdiff_t>(kPeriodBytes + 30)) {
        swapRedBlueSsse3(pixels, pixelCount);
        return;
    }
    std::uint8_t* const blocksEnd = p + (static_cast<std::size_t>(end - p) - 30) / kPeriodBytes * kPeriodBytes;
    const std::size_t phase = static_cast<std::size_t>(p - pixels) % 3;
    std::uint8_t* const firstCut = p - phase;
    std::uint8_t* const lastCut = blocksEnd - static_cast<std::size_t>(blocksEnd - pixels) % 3;
    const std::uint8_t firstCutBlue = firstCut[2];
    const std::uint8_t lastCutRed = lastCut[0];
    swapRedBlueSsse3(pixels, static_cast<std::size_t>(firstCut - pixels) / 3);

    // Blocks 0, 1 and 2 of a period start at places phase, phase + 2 and phase + 1.
    const __m256i ends0 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[phase].select));
    const __m256i ends1 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[(phase + 2) % 3].select));
    const __m256i ends2 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[(phase + 1) % 3].select));
    __m256i previous = loadAt(p - 2);
    for (; p < blocksEnd; p += kPeriodBytes) {
        __m256i out = _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p), previous, ends0), loadAt(p + 2), ends1);
        previous = loadAt(p + 30);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p), out);
        out = _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p + 32), previous, ends1), loadAt(p + 34), ends2);
        previous = loadAt(p + 62);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32), out);
        out = _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p + 64), previous, ends2), loadAt(p + 66), ends0);
        previous = loadAt(p + 94);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 64), out);
    }
    _mm256_zeroupper();

    if (phase != 0) firstCut[0] = firstCutBlue;
    std::uint8_t* tail = lastCut;
    if (lastCut < blocksEnd) {
        lastCut[2] = lastCutRed;
        tail += 3;
    }
    swapRedBlueSsse3(tail, static_cast<std::size_t>(end - tail) / 3);
}

// The copy form runs the same blends on loads from `from` and stores to `to`. With nothing to
// overwrite its input it needs no early loads: the blocks are aligned on the target, where a
// split store costs most, and the pixels before, after and cut by their edges go through
// SSSE3 whole, writing the cut pixels' bytes again with the same values.
__attribute__((target("avx2"))) void swapCopyRedBlueAvx2(const std::uint8_t* from, std::uint8_t* to,
                                                         std::size_t pixelCount) {
    // The first block starts at least 2 bytes in, for its load at -2, and at most 33; the last
    // of a period reads 2 bytes past itself, so one period needs 131 bytes. Rows shorter than
    // five periods (160 pixels) ran faster through SSSE3 alone on the development machine.
    const std::size_t bytes = pixelCount * 3;
    if (bytes < 5 * kPeriodBytes) {
        ssse3Copy(from, to, pixelCount);
        return;
    }
    const auto misalignment = (reinterpret_cast<std::uintptr_t>(to) + 2) % kBlockBytes;
    const std::size_t first = 2 + (misalignment == 0 ? 0 : kBlockBytes - misalignment);
    const std::size_t periods = (bytes - first - 2) / kPeriodBytes;
    const std::size_t phase = first % 3;
    // At least one whole step: fewer pixels would go through the byte loop.
    ssse3Copy(from, to, std::max<std::size_t>(kStepPixels, (first + 2) / 3));

    // Blocks 0, 1 and 2 of a period start at places phase, phase + 2 and phase + 1.
    const __m256i ends0 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[phase].select));
    const __m256i ends1 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[(phase + 2) % 3].select));
    const __m256i ends2 = loadAt(reinterpret_cast<const std::uint8_t*>(kPixelEnds[(phase + 1) % 3].select));
    const std::uint8_t* p = from + first;
    std::uint8_t* q = to + first;
    for (std::size_t k = 0; k < periods; ++k, p += kPeriodBytes, q += kPeriodBytes) {
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(q),
            _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p), loadAt(p - 2), ends0), loadAt(p + 2), ends1));
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(q + 32),
            _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p + 32), loadAt(p + 30), ends1), loadAt(p + 34), ends2));
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(q + 64),
            _mm256_blendv_epi8(_mm256_blendv_epi8(loadAt(p + 64), loadAt(p + 62), ends2), loadAt(p + 66), ends0));
    }
    _mm256_zeroupper();
    ssse3Copy(from, to, pixelCount, (first + periods * kPeriodBytes) / 3);
}

}  // namespace reader

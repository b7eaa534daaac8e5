/*
 * Computes PNG filter bytes with the filter fixed at compile time, so no inner loop tests which
 * one is in use. filterSpan picks the template instance once per span and filterWith writes the
 * differences; cheapestFilter runs costOf for the five filters and writes no bytes. Both paths
 * share predict, so a cost is that of the bytes filterSpan would give for a span starting a row.
 */
#include "PngFilters.h"

#include <cstddef>
#include <cstdlib>

namespace layouts {

namespace {

constexpr std::size_t kPixel = 3;

// Branch-free, so the compiler vectorises it: PNG's Paeth predictor.
inline std::uint8_t paeth(int a, int b, int c) {
    // Distances from a + b - c to a, b and c, simplified: a = 10, b = 20, c = 12 give 8, 2 and 6,
    // so b is chosen. The strict comparisons below settle ties as a, then b, then c, the order a
    // decoder relies on.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int ab = pb < pa ? b : a;
    const int pab = pb < pa ? pb : pa;
    return static_cast<std::uint8_t>(pc < pab ? c : ab);
}

template <PngFilter F>
inline std::uint8_t predict(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    if constexpr (F == PngFilter::none) return 0;
    if constexpr (F == PngFilter::sub) return a;
    if constexpr (F == PngFilter::up) return b;
    // The sum is an int, so 255 + 255 does not wrap before halving.
    if constexpr (F == PngFilter::average) return static_cast<std::uint8_t>((a + b) >> 1);
    if constexpr (F == PngFilter::paeth) return paeth(a, b, c);
    (void)a, (void)b, (void)c;
    return 0;
}

template <PngFilter F>
void filterWith(const std::uint8_t* row, const std::uint8_t* above, std::size_t count, bool hasLeft,
                std::uint8_t* out) {
    std::size_t i = 0;
    if (!hasLeft) {
        for (; i < kPixel && i < count; ++i) out[i] = static_cast<std::uint8_t>(row[i] - predict<F>(0, above[i], 0));
    }
    // With a left pixel the first bytes look before `row`: a signed index, since the unsigned
    // i - kPixel would wrap, and a pointer pushed past the top of memory is undefined.
    for (; i < count; ++i) {
        const auto left = static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kPixel);
        // Wraps modulo 256, which decoding undoes: 5 - 250 is stored as 11, and 11 + 250 gives 5
        // again.
        out[i] = static_cast<std::uint8_t>(row[i] - predict<F>(row[left], above[i], above[left]));
    }
}

// The sum of |filtered byte| read as signed, as libpng weighs its choice.
template <PngFilter F>
std::uint64_t costOf(const std::uint8_t* row, const std::uint8_t* above, std::size_t count) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const bool left = i >= kPixel;
        const std::uint8_t a = left ? row[i - kPixel] : 0, c = left ? above[i - kPixel] : 0;
        // A stored 245 counts as -11, so it costs 11.
        const auto d = static_cast<std::int8_t>(static_cast<std::uint8_t>(row[i] - predict<F>(a, above[i], c)));
        sum += static_cast<std::uint64_t>(d < 0 ? -d : d);
    }
    return sum;
}

}  // namespace

void filterSpan(PngFilter filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t count, bool hasLeft,
                std::uint8_t* out) {
    switch (filter) {
    case PngFilter::none: filterWith<PngFilter::none>(row, above, count, hasLeft, out); return;
    case PngFilter::sub: filterWith<PngFilter::sub>(row, above, count, hasLeft, out); return;
    case PngFilter::up: filterWith<PngFilter::up>(row, above, count, hasLeft, out); return;
    case PngFilter::average: filterWith<PngFilter::average>(row, above, count, hasLeft, out); return;
    case PngFilter::paeth: filterWith<PngFilter::paeth>(row, above, count, hasLeft, out); return;
    }
}

PngFilter cheapestFilter(const std::uint8_t* row, const std::uint8_t* above, std::size_t count) {
    // In the order of PngFilter's values, since the index is cast back to the filter.
    const std::uint64_t costs[] = {costOf<PngFilter::none>(row, above, count),
                                   costOf<PngFilter::sub>(row, above, count), costOf<PngFilter::up>(row, above, count),
                                   costOf<PngFilter::average>(row, above, count),
                                   costOf<PngFilter::paeth>(row, above, count)};
    std::size_t best = 0;
    // Strictly less, so a tie, or an empty span, keeps the lower-numbered filter.
    for (std::size_t f = 1; f < 5; ++f)
        if (costs[f] < costs[best]) best = f;
    return static_cast<PngFilter>(best);
}

}  // namespace layouts

// 24-bit BMP written top-down: a 14-byte file header, a 40-byte BITMAPINFOHEADER with a
// negative height (rows in file order, first row first), then rows of blue, green, red, each
// padded with zeros to a multiple of four bytes. The whole file must fit 32-bit sizes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace layouts::bmp {

constexpr std::uint32_t kHeaderBytes = 54;

inline std::uint64_t rowStride(std::uint32_t width) { return (std::uint64_t{width} * 3 + 3) & ~std::uint64_t{3}; }

// Empty when a BMP cannot hold an image of this size.
inline std::optional<std::array<std::uint8_t, kHeaderBytes>> header(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const std::uint64_t imageBytes = rowStride(static_cast<std::uint32_t>(width)) * static_cast<std::uint32_t>(height);
    if (imageBytes > 0xFFFFFFFFu - kHeaderBytes) return std::nullopt;

    std::array<std::uint8_t, kHeaderBytes> h{};
    const auto put16 = [&h](std::size_t at, std::uint32_t v) {
        h[at] = static_cast<std::uint8_t>(v);
        h[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    h[0] = 'B';
    h[1] = 'M';
    put32(2, static_cast<std::uint32_t>(imageBytes) + kHeaderBytes);
    put32(10, kHeaderBytes);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(-height));
    put16(26, 1);
    put16(28, 24);
    put32(34, static_cast<std::uint32_t>(imageBytes));
    put32(38, 2835);  // 72 dpi
    put32(42, 2835);
    return h;
}

}  // namespace layouts::bmp

// Binary PPM (P6): "P6", the width, the height and 255, then the rows of red, green, blue.
#pragma once

#include <cstdint>
#include <string>

namespace layouts::ppm {

// The header for an image whose pixels take `imageBytes`. The kernel copies a large file about
// twice as fast into a page-aligned place (measured on ext4: 0.15 s against 0.26 s for 300 MB),
// so a large image's header is padded to a page with a comment; readers skip comments. A small
// image keeps the shortest header.
inline std::string header(std::int32_t width, std::int32_t height, std::uint64_t imageBytes) {
    const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::string text = "P6\n";
    constexpr std::size_t kPage = 4096;
    if (imageBytes >= 16 * 1024 * 1024) {
        text += "# pixels start at byte 4096";
        text.resize(kPage - size.size() - 1, ' ');
        text += '\n';
    }
    return text + size;
}

}  // namespace layouts::ppm

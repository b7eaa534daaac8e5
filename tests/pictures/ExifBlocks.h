// EXIF blocks for tests: the TIFF structure of an APP1 segment, in either byte order, and the
// segment itself.
#pragma once

#include <cstdint>
#include <vector>

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;  // a SHORT value sits in the first two bytes of the field
};

inline Bytes exifTiff(bool little, const std::vector<TiffEntry>& entries, std::uint32_t directoryOffset = 8) {
    Bytes b;
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = little ? 8 * i : 8 * (bytes - 1 - i);
            b.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    b.push_back(little ? 'I' : 'M');
    b.push_back(little ? 'I' : 'M');
    put(42, 2);
    put(directoryOffset, 4);
    while (b.size() < directoryOffset) b.push_back(0);
    put(static_cast<std::uint32_t>(entries.size()), 2);
    for (const TiffEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.type == 3) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);  // no next directory
    return b;
}

// One after the other. (Appended byte by byte: GCC 12 wrongly finds vector::insert of a short
// vector out of bounds at -O2.)
inline Bytes operator+(Bytes a, const Bytes& b) {
    for (const std::uint8_t v : b) a.push_back(v);
    return a;
}

// The payload of an APP1 segment: "Exif", two zero bytes, the TIFF structure.
inline Bytes exifPayload(const Bytes& tiff) { return Bytes{'E', 'x', 'i', 'f', 0, 0} + tiff; }

// A segment: marker, then a length that counts itself.
inline Bytes segment(std::uint8_t marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    return Bytes{0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)} + payload;
}

}  // namespace testing_support

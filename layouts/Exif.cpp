#include "Exif.h"

#include <cstring>

namespace layouts {

namespace {

// The TIFF structure inside an EXIF block: a byte-order mark ("II" little-endian, "MM"
// big-endian), 42, and the offset of the first directory (IFD0), whose 12-byte entries are
// tag, type, count and a value (or its offset). Offsets count from the mark.
class TiffBytes {
public:
    TiffBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<int> orientation() const {
        if (size_ < 8) return std::nullopt;
        if (std::memcmp(data_, "II", 2) == 0) {
            little_ = true;
        } else if (std::memcmp(data_, "MM", 2) != 0) {
            return std::nullopt;
        }
        if (u16(2) != 42) return std::nullopt;
        const std::uint64_t directory = u32(4);
        if (directory > size_ || size_ - directory < 2) return std::nullopt;
        const std::uint64_t entries = u16(directory);
        constexpr unsigned kOrientationTag = 274, kShort = 3;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t at = directory + 2 + 12 * i;
            if (at > size_ || size_ - at < 12) return std::nullopt;
            if (u16(at) != kOrientationTag) continue;
            if (u16(at + 2) != kShort || u32(at + 4) < 1) return std::nullopt;
            const unsigned value = u16(at + 8);
            if (value < 1 || value > 8) return std::nullopt;
            return static_cast<int>(value);
        }
        return std::nullopt;
    }

private:
    // Callers have checked that the bytes are there.
    unsigned u16(std::uint64_t at) const {
        const std::uint8_t* p = data_ + at;
        return little_ ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t low = u16(at), high = u16(at + 2);
        return little_ ? high << 16 | low : low << 16 | high;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    mutable bool little_ = false;
};

}  // namespace

std::optional<int> exifOrientation(const std::uint8_t* jpegStart, std::size_t bytes) {
    if (bytes < 2 || jpegStart[0] != 0xFF || jpegStart[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at < bytes) {
        if (jpegStart[at] != 0xFF) return std::nullopt;
        // Any number of 0xFF may pad before a marker's code.
        while (at < bytes && jpegStart[at] == 0xFF) ++at;
        if (at >= bytes) return std::nullopt;
        const std::uint8_t marker = jpegStart[at++];
        // Segments with no length: TEM and the restart markers.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        // The image data (SOS) or its end: EXIF comes before.
        if (marker == 0xDA || marker == 0xD9 || at + 2 > bytes) return std::nullopt;
        const std::size_t length = std::size_t{jpegStart[at]} << 8 | jpegStart[at + 1];
        if (length < 2 || length > bytes - at) return std::nullopt;
        const std::uint8_t* data = jpegStart + at + 2;
        const std::size_t size = length - 2;
        static constexpr std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && size >= sizeof kExif && std::memcmp(data, kExif, sizeof kExif) == 0) {
            return TiffBytes(data + sizeof kExif, size - sizeof kExif).orientation();
        }
        at += length;
    }
    return std::nullopt;
}

}  // namespace layouts

#include "Exif.h"

#include <cstring>
#include <vector>

namespace layouts {

namespace {

// The TIFF structure inside an EXIF block: a byte-order mark ("II" little-endian, "MM"
// big-endian), 42, and the offset of the first directory (IFD0), whose 12-byte entries are
// tag, type, count and a value (or its offset). Offsets count from the mark.
class TiffBytes {
public:
    TiffBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The byte-order mark and 42; false for anything else (BigTIFF's 43 too).
    bool header() {
        if (size_ < 8) return false;
        if (std::memcmp(data_, "II", 2) == 0) {
            little_ = true;
        } else if (std::memcmp(data_, "MM", 2) != 0) {
            return false;
        }
        return u16(2) == 42;
    }
    std::uint32_t firstDirectory() const { return u32(4); }

    // The first directory's entry for `tag`, when the directory is whole up to it.
    std::optional<std::uint64_t> entry(unsigned tag) const {
        const std::uint64_t directory = firstDirectory();
        if (directory > size_ || size_ - directory < 2) return std::nullopt;
        const std::uint64_t entries = u16(directory);
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t at = directory + 2 + 12 * i;
            if (at > size_ || size_ - at < 12) return std::nullopt;
            if (u16(at) == tag) return at;
        }
        return std::nullopt;
    }
    // A SHORT entry's first value, when it has one.
    std::optional<unsigned> firstShort(std::uint64_t at) const {
        constexpr unsigned kShort = 3;
        if (u16(at + 2) != kShort || u32(at + 4) < 1) return std::nullopt;
        return u16(at + 8);
    }
    bool valueInEntry(std::uint64_t at) const { return u32(at + 4) <= 2; }  // two SHORTs fill the four bytes
    std::uint32_t valueOffset(std::uint64_t at) const { return u32(at + 8); }

    std::optional<int> orientation() const {
        constexpr unsigned kOrientationTag = 274;
        const auto at = entry(kOrientationTag);
        const auto value = at ? firstShort(*at) : std::nullopt;
        if (!value || *value < 1 || *value > 8) return std::nullopt;
        return static_cast<int>(*value);
    }

    // Callers have checked that the bytes are there.
    unsigned u16(std::uint64_t at) const {
        const std::uint8_t* p = data_ + at;
        return little_ ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    }
    std::uint32_t u32(std::uint64_t at) const {
        const std::uint32_t low = u16(at), high = u16(at + 2);
        return little_ ? high << 16 | low : low << 16 | high;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool little_ = false;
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
            TiffBytes exif(data + sizeof kExif, size - sizeof kExif);
            return exif.header() ? exif.orientation() : std::nullopt;
        }
        at += length;
    }
    return std::nullopt;
}

TiffFirstDirectory tiffFirstDirectory(const ReadAt& read) {
    std::uint8_t head[8];
    if (read(0, head, sizeof head) != sizeof head) return {};
    TiffBytes file(head, sizeof head);
    if (!file.header()) return {};
    const std::uint32_t at = file.firstDirectory();
    // The directory alone, read where it lies, behind the file's header made to say it starts
    // at 8: the values looked at here fit in their entries, or are read where they point.
    std::vector<std::uint8_t> bytes(head, head + sizeof head);
    const std::uint8_t little[4] = {8, 0, 0, 0}, big[4] = {0, 0, 0, 8};
    std::memcpy(bytes.data() + 4, head[0] == 'I' ? little : big, 4);
    std::uint8_t count[2];
    if (read(at, count, 2) != 2) return {};
    bytes.insert(bytes.end(), count, count + 2);
    TiffBytes counted(bytes.data(), bytes.size());
    counted.header();
    const std::size_t entries = counted.u16(8);
    bytes.resize(10 + 12 * entries);
    bytes.resize(10 + read(std::uint64_t{at} + 2, bytes.data() + 10, 12 * entries));
    TiffBytes directory(bytes.data(), bytes.size());
    directory.header();

    TiffFirstDirectory first;
    first.orientation = directory.orientation();
    constexpr unsigned kPhotometricTag = 262, kSampleFormatTag = 339;
    if (const auto entry = directory.entry(kPhotometricTag); entry && directory.valueInEntry(*entry)) {
        first.photometric = directory.firstShort(*entry);
    }
    if (const auto entry = directory.entry(kSampleFormatTag)) {
        if (directory.valueInEntry(*entry)) {
            if (const auto value = directory.firstShort(*entry)) first.sampleFormat = *value;
        } else if (directory.u16(*entry + 2) == 3) {
            std::uint8_t value[2];
            if (read(directory.valueOffset(*entry), value, 2) == 2) {
                first.sampleFormat = head[0] == 'I' ? value[0] | value[1] << 8 : value[0] << 8 | value[1];
            }
        }
    }
    return first;
}

}  // namespace layouts

/*
 * Checks how an orientation is read from the head of a JPEG and from a TIFF file's first
 * directory, and how a picture is then turned upright by it. The parsing tests build small byte
 * blocks, patch single fields at known offsets and compare the result with an optional, where
 * nullopt means that no usable value was found. The reader tests wrap a small in-memory reader
 * with orientedReader and drain it into a string of letters, so an expected turn can be read off
 * directly. That same helper carries failures and memory limits through, which lets the last tests
 * check errors and the size of the memory grant.
 */
#include "pictures/Orientation.h"

#include "layouts/Exif.h"

#include "ExifBlocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using testing_support::Bytes;
using testing_support::exifPayload;
using testing_support::exifTiff;
using testing_support::segment;
using testing_support::operator+;

const Bytes kSoi{0xFF, 0xD8};
const Bytes kJfif = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
const Bytes kSos = segment(0xDA, {1, 1, 0, 0, 63, 0});
// Entries are given to exifTiff as tag, type, count and value, with the numbers the TIFF format
// uses for them.
constexpr std::uint16_t kOrientation = 274, kShort = 3, kLong = 4, kAscii = 2;

// The JFIF segment comes first, so the parser has to step over a segment by its length before it
// reaches the EXIF block.
Bytes withExif(const Bytes& tiff) { return kSoi + kJfif + segment(0xE1, exifPayload(tiff)) + kSos; }

TEST(ExifOrientation, FoundOnlyWhereTheBlockSaysSoAndHoldsIt) {
    const Bytes six = exifTiff(false, {{kOrientation, kShort, 1, 6}});
    Bytes cutEntry = six;
    cutEntry.resize(cutEntry.size() - 8);  // the next-directory offset and part of the value
    Bytes badLength = withExif(six);
    // The offset skips the two marker bytes of APP1 and lands on the high byte of its big-endian
    // length, which becomes at least 0xFF00, far more than the bytes that follow.
    badLength[kSoi.size() + kJfif.size() + 2] = 0xFF;  // APP1 longer than the file
    // Values 1 to 8 are returned as stored, including 1, which changes nothing; 0, 9, a wrong type
    // or a count of 0 give nullopt. The search must also end at SOS, so a valid block after it is
    // not found.
    const struct {
        const char* name;
        Bytes head;
        std::optional<int> expected;
    } cases[] = {
        {"big-endian", withExif(six), 6},
        {"little-endian", withExif(exifTiff(true, {{kOrientation, kShort, 1, 3}})), 3},
        {"right after SOI", kSoi + segment(0xE1, exifPayload(six)), 6},
        {"fill bytes before the marker", kSoi + Bytes{0xFF, 0xFF} + segment(0xE1, exifPayload(six)), 6},
        {"among other tags",
         withExif(exifTiff(true, {{271, kAscii, 4, 0}, {kOrientation, kShort, 1, 8}, {306, kAscii, 20, 0}})), 8},
        {"the directory further on", withExif(exifTiff(false, {{kOrientation, kShort, 1, 5}}, 40)), 5},
        {"value 1", withExif(exifTiff(false, {{kOrientation, kShort, 1, 1}})), 1},
        {"no orientation tag", withExif(exifTiff(false, {{271, kAscii, 4, 0}})), std::nullopt},
        {"value 0", withExif(exifTiff(false, {{kOrientation, kShort, 1, 0}})), std::nullopt},
        {"value 9", withExif(exifTiff(true, {{kOrientation, kShort, 1, 9}})), std::nullopt},
        {"not a SHORT", withExif(exifTiff(true, {{kOrientation, kLong, 1, 6}})), std::nullopt},
        {"no value", withExif(exifTiff(true, {{kOrientation, kShort, 0, 6}})), std::nullopt},
        {"entry cut short", withExif(cutEntry), std::nullopt},
        {"APP1 longer than the file", badLength, std::nullopt},
        {"not TIFF inside", kSoi + segment(0xE1, exifPayload({'X', 'X', 0, 42, 0, 0, 0, 8})), std::nullopt},
        {"an APP1 that is not EXIF", kSoi + segment(0xE1, {'h', 't', 't', 'p', 0}) + kSos, std::nullopt},
        {"EXIF after the image data", kSoi + kSos + segment(0xE1, exifPayload(six)), std::nullopt},
        {"no SOI", segment(0xE1, exifPayload(six)), std::nullopt},
        {"garbage between segments", kSoi + Bytes{0x00} + segment(0xE1, exifPayload(six)), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layouts::exifOrientation(c.head.data(), c.head.size()), c.expected);
    }
}

TEST(ExifOrientation, DirectoryOffsetsPointingOutsideAreRefused) {
    // The values near the top of the range catch sums done in 32 bits: 0xFFFFFFF8 + 8 wraps to 0
    // and would pass a bounds check.
    for (const std::uint32_t offset : {0x00000FFFu, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFF8u}) {
        Bytes tiff = exifTiff(false, {{kOrientation, kShort, 1, 6}});
        // Bytes 4 to 7 of a TIFF header hold the first directory's offset, written here high byte
        // first because the block is big-endian.
        for (int i = 0; i < 4; ++i) tiff[4 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        const Bytes head = withExif(tiff);
        EXPECT_EQ(layouts::exifOrientation(head.data(), head.size()), std::nullopt) << offset;
    }
    // An entry count far beyond the bytes: the one real entry is still read.
    Bytes tiff = exifTiff(true, {{kOrientation, kShort, 1, 7}});
    // The directory starts at byte 8 with its two-byte entry count, which becomes 65535. Entries
    // therefore have to be checked against the end one at a time, not refused together because of
    // the count.
    tiff[8] = tiff[9] = 0xFF;
    const Bytes head = withExif(tiff);
    EXPECT_EQ(layouts::exifOrientation(head.data(), head.size()), 7);
}

// Every prefix of a good head is read within its bytes (checked by the sanitizers) and finds
// the value only once the whole APP1 segment is there.
TEST(ExifOrientation, EveryPrefixStaysInsideItsBytes) {
    const Bytes head = withExif(exifTiff(false, {{271, kAscii, 4, 0}, {kOrientation, kShort, 1, 6}}));
    // One byte short of this the orientation value is already present, but the segment's length
    // still points past the data, so the answer must be nullopt.
    const std::size_t app1End = head.size() - kSos.size();
    for (std::size_t n = 0; n <= head.size(); ++n) {
        // Each prefix is copied into a vector of its own, so a read past its end leaves the
        // allocation instead of landing in the rest of head.
        const Bytes prefix(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n));
        const std::optional<int> expected = n >= app1End ? std::optional<int>(6) : std::nullopt;
        EXPECT_EQ(layouts::exifOrientation(prefix.data(), prefix.size()), expected) << n << " bytes";
    }
}

// A TIFF file's first directory, read where it lies (libtiff writes it after the pixels).
TEST(TiffFirstDirectory, ReadsTurnAndSamplesWhereverTheDirectoryLies) {
    constexpr std::uint16_t kSampleFormat = 339;
    // Big-endian, the directory at 64, three SampleFormat values in an array at its end.
    Bytes threeSigned = exifTiff(false, {{kOrientation, kShort, 1, 8}, {kSampleFormat, kLong, 3, 0}}, 64);
    // The directory is at 64, with two bytes of count and one entry of 12 bytes before this one,
    // so the second entry starts at 78. Within an entry the type is at byte 2, the count at 4 and
    // the value or offset at 8.
    const std::size_t sampleEntry = 64 + 2 + 12;
    threeSigned[sampleEntry + 3] = kShort;  // an offset where a SHORT's value would be
    // Taken before the array is appended, so it is the offset at which the array will start. Three
    // SHORTs need 6 bytes and do not fit the entry's 4-byte value field, which is why the entry
    // holds an offset.
    const auto arrayAt = static_cast<std::uint32_t>(threeSigned.size());
    for (int i = 0; i < 4; ++i) threeSigned[sampleEntry + 8 + i] = static_cast<std::uint8_t>(arrayAt >> (24 - 8 * i));
    for (int i = 0; i < 3; ++i) threeSigned = threeSigned + Bytes{0, 2};
    Bytes bigTiff = exifTiff(true, {{kOrientation, kShort, 1, 6}});
    // The version number in the header is 42 for classic TIFF and 43 for BigTIFF, whose
    // directories are laid out differently, so no field may be read from it.
    bigTiff[2] = 43;
    Bytes pastTheEnd = exifTiff(true, {{kOrientation, kShort, 1, 6}});
    // This is the low byte of the little-endian directory offset, moving it from 8 to 200, beyond
    // the end of this small file.
    pastTheEnd[4] = 200;
    Bytes cut = exifTiff(true, {{kSampleFormat, kShort, 1, 1}, {kOrientation, kShort, 1, 5}});
    cut.resize(cut.size() - 10);  // the second entry's value and the link
    // A damaged directory still gives what was read before the damage: the one cut in its second
    // entry reports the sample format of its first. Photometric defaults to nullopt, so just the
    // LogLuv row has to name it.
    const struct {
        const char* name;
        Bytes file;
        std::optional<int> orientation;
        std::optional<unsigned> sampleFormat;
        std::optional<unsigned> photometric = std::nullopt;
    } cases[] = {
        {"little-endian at 8", exifTiff(true, {{kOrientation, kShort, 1, 6}, {kSampleFormat, kShort, 1, 1}}), 6, 1u},
        {"big-endian at 64, samples in an array", threeSigned, 8, 2u},
        {"neither tag", exifTiff(true, {{256, kLong, 1, 5}}), std::nullopt, std::nullopt},
        {"an orientation out of range", exifTiff(true, {{kOrientation, kShort, 1, 9}}), std::nullopt, std::nullopt},
        {"BigTIFF", bigTiff, std::nullopt, std::nullopt},
        {"a directory past the end", pastTheEnd, std::nullopt, std::nullopt},
        {"a directory cut in its second entry", cut, std::nullopt, 1u},
        {"four bytes", Bytes{'I', 'I', 42, 0}, std::nullopt, std::nullopt},
        {"LogLuv, signed by its encoding", exifTiff(true, {{262, kShort, 1, 32845}, {kSampleFormat, kShort, 1, 2}}),
         std::nullopt, 2u, 32845u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes& file = c.file;
        // Stands in for reading a file at an offset: it returns the number of bytes copied, fewer
        // at the end and 0 from there on. Testing at first keeps the subtraction below from
        // wrapping for offsets beyond the file.
        const auto first = layouts::tiffFirstDirectory([&](std::uint64_t at, std::uint8_t* into, std::size_t bytes) {
            if (at >= file.size()) return std::size_t{0};
            const std::size_t n = std::min<std::size_t>(bytes, file.size() - static_cast<std::size_t>(at));
            std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), n, into);
            return n;
        });
        EXPECT_EQ(first.orientation, c.orientation);
        EXPECT_EQ(first.sampleFormat, c.sampleFormat);
        EXPECT_EQ(first.photometric, c.photometric);
    }
}

// A 3 x 2 picture of named pixels, "abc" over "def", each pixel its letter three times; it can
// fail at a row, and hold memory of its own as a reader of a progressive JPEG does.
class LetterReader final : public pictures::ImageReader {
public:
    LetterReader(int failAtRow, std::uint64_t holds, const pictures::ReadLimits& limits) : failAtRow_(failAtRow) {
        width_ = 3;
        height_ = 2;
        kind_ = "letters";
        limitBy(limits, 0);
        if (holds > 0) takeMemory(holds, "letters held");
    }
    // Past the last row it returns false without setting an error, while a damaged row goes
    // through fail, and row_ stays put so that asking again fails again. The default failAtRow of
    // -1 matches no row. Row 1, x 2 takes letter 5, the f.
    bool readRow(std::uint8_t* rgb) override {
        if (row_ >= height_) return false;
        if (row_ == failAtRow_) return fail(runtime::Fault::damaged, "row " + std::to_string(row_) + " is damaged");
        for (int x = 0; x < 3; ++x, rgb += 3)
            rgb[0] = rgb[1] = rgb[2] = static_cast<std::uint8_t>("abcdef"[row_ * 3 + x]);
        ++row_;
        return true;
    }

private:
    int failAtRow_, row_ = 0;
};

// Rows are joined with a slash, so the letters show the shape as well as the order; an empty error
// means success.
struct Upright {
    std::int32_t width = 0, height = 0;
    std::string letters, error;
};

Upright readUpright(int orientation, const pictures::ReadLimits& limits = {}, int failAtRow = -1,
                    std::uint64_t holds = 0) {
    Upright u;
    runtime::Failure why;
    auto reader =
        pictures::orientedReader(std::make_unique<LetterReader>(failAtRow, holds, limits), orientation, limits, why);
    // Copied before the null check, so a refusal by orientedReader and a later failure of readRow
    // reach the tests in the same field.
    u.error = why.detail;
    if (!reader) return u;
    u.width = reader->width();
    u.height = reader->height();
    std::vector<std::uint8_t> row(static_cast<std::size_t>(u.width) * 3);
    for (std::int32_t y = 0; y < u.height; ++y) {
        if (!reader->readRow(row.data())) {
            u.error = reader->error();
            return u;
        }
        if (y > 0) u.letters += '/';
        // The three bytes of a pixel are equal, so its first is enough to name it.
        for (std::size_t x = 0; x < row.size(); x += 3) u.letters += static_cast<char>(row[x]);
    }
    // A reader must refuse rows beyond its height; one more call after the last row checks that.
    if (reader->readRow(row.data())) u.error = "a row past the last";
    return u;
}

TEST(OrientedReader, TurnsEachOrientationUpright) {
    // Orientations 5 to 8 swap the sides, so 3 x 2 becomes 2 x 3. For 6, a quarter turn clockwise,
    // the left column read from the bottom up becomes the first row: da, then eb and fc. The
    // values 0 and 9, outside the defined range, leave the picture as stored.
    const struct {
        int orientation;
        std::int32_t width, height;
        const char* letters;
    } cases[] = {
        {1, 3, 2, "abc/def"},  {2, 3, 2, "cba/fed"},  {3, 3, 2, "fed/cba"},  {4, 3, 2, "def/abc"},
        {5, 2, 3, "ad/be/cf"}, {6, 2, 3, "da/eb/fc"}, {7, 2, 3, "fc/eb/da"}, {8, 2, 3, "cf/be/ad"},
        {0, 3, 2, "abc/def"},  {9, 3, 2, "abc/def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Upright u = readUpright(c.orientation);
        EXPECT_EQ(u.error, "");
        EXPECT_EQ(u.width, c.width);
        EXPECT_EQ(u.height, c.height);
        EXPECT_EQ(u.letters, c.letters);
    }
}

TEST(OrientedReader, PassesOnTheStoredReadersFailure) {
    // With the damage in row 1, orientations 1 and 2 can hand out row 0 first, while 3 and 6 need
    // row 1 for their very first output row. The message must be the stored reader's own in both
    // situations.
    for (const int orientation : {1, 2, 3, 6}) {
        SCOPED_TRACE(orientation);
        EXPECT_EQ(readUpright(orientation, {}, 1).error, "row 1 is damaged");
    }
}

TEST(OrientedReader, TakesTheWholeImageWithWhatTheStoredReaderHoldsAsOneGrant) {
    // The image is 18 bytes; the stored reader holds 10 more. Two grants from a budget of 27
    // would wait for each other for ever; one is refused at once.
    runtime::MemoryBudget tooSmall(27);
    const Upright refused = readUpright(6, pictures::ReadLimits{runtime::SizeGuard{}, &tooSmall, nullptr}, -1, 10);
    EXPECT_EQ(refused.error,
              "a photograph turned upright by its EXIF orientation is held whole while read: it needs 28 bytes of "
              "memory, more than the 27 bytes a run may use");
    // The grant is 3 * 2 * 3 = 18 bytes for the image plus the 10 held, and a budget of exactly 28
    // must be enough.
    runtime::MemoryBudget enough(28);
    EXPECT_EQ(readUpright(6, pictures::ReadLimits{runtime::SizeGuard{}, &enough, nullptr}, -1, 10).letters, "da/eb/fc");
    // Mirroring needs no memory at all.
    runtime::MemoryBudget none(0);
    // A mirrored row can be reversed on its own, so a budget of 0 suffices; here the stored reader
    // holds nothing either.
    EXPECT_EQ(readUpright(2, pictures::ReadLimits{runtime::SizeGuard{}, &none, nullptr}).letters, "cba/fed");
}

}  // namespace

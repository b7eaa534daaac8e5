// The PNG encoder against libpng: every case is decoded and compared byte for byte with the
// pixel file (zeros past a short file's end). Small segment sizes put the edges of the segment
// layout, pieces of rows among them, into images of a few hundred bytes.
#include "layouts/PngContainer.h"
#include "pictures/PngDeflate.h"
#include "pictures/PngEncoder.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

namespace {

struct EncoderCase {
    const char* name;
    std::int32_t width, height;
    std::size_t segmentBytes;
    int level;
    unsigned threads;
    long fileBytes;  // of the pixel file; -1 for the whole image
};

// Smooth rows, noisy rows and flat rows, so the per-row filter choice varies.
std::string pixelsFor(std::int32_t width, std::int32_t height) {
    std::mt19937 random(static_cast<unsigned>(width * 7919 + height));
    std::string bytes;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width * 3; ++x) {
            switch (y % 3) {
            case 0: bytes.push_back(static_cast<char>(x * 3 + y * 5)); break;
            case 1: bytes.push_back(static_cast<char>(random())); break;
            default: bytes.push_back(static_cast<char>(y)); break;
            }
        }
    }
    return bytes;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Decoded through libpng's simplified reader; empty with the reason on failure.
std::string decodeWithLibpng(const std::string& file, std::int32_t width, std::int32_t height, std::string& why) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        why = image.message;
        return {};
    }
    if (image.width != static_cast<png_uint_32>(width) || image.height != static_cast<png_uint_32>(height)) {
        why = "size differs";
        png_image_free(&image);
        return {};
    }
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = image.message;
        return {};
    }
    return pixels;
}

std::uint32_t bigEndian32(const std::string& s, std::size_t at) {
    return std::uint32_t{static_cast<unsigned char>(s[at])} << 24 |
           std::uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
           std::uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
           std::uint32_t{static_cast<unsigned char>(s[at + 3])};
}

// Walks the chunks checking each CRC with zlib's, and inflates the IDATs' joined data as one
// zlib stream, which checks its Adler-32 (libpng stops reading once it has every row). Returns
// the inflated bytes, or empty with the reason.
std::string inflateImageData(const std::string& file, std::string& why) {
    std::string stream;
    std::size_t at = 8;
    bool ended = false;
    while (!ended && at + 12 <= file.size()) {
        const std::uint32_t length = bigEndian32(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (at + 12 + length > file.size()) break;
        const auto* typed = reinterpret_cast<const Bytef*>(file.data() + at + 4);
        if (::crc32(0, typed, length + 4) != bigEndian32(file, at + 8 + length)) {
            why = "bad CRC in " + type;
            return {};
        }
        if (type == "IDAT") stream += file.substr(at + 8, length);
        ended = type == "IEND";
        at += 12 + length;
    }
    if (!ended || at != file.size()) {
        why = "no IEND at the end";
        return {};
    }
    std::string inflated(1 << 20, '\0');
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    std::size_t used = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (used == inflated.size()) inflated.resize(inflated.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(inflated.data() + used);
        z.avail_out = static_cast<uInt>(inflated.size() - used);
        status = inflate(&z, Z_NO_FLUSH);
        used = inflated.size() - z.avail_out;
    }
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    if (!whole) why = z.msg != nullptr ? z.msg : "the stream does not end with the data";
    inflateEnd(&z);
    if (!whole) return {};
    inflated.resize(used);
    return inflated;
}

class PngEncoderCases : public testing::TestWithParam<EncoderCase> {};

TEST_P(PngEncoderCases, DecodesToThePixelFile) {
    const EncoderCase& c = GetParam();
    testing_support::TempDir dir;
    std::string pixels = pixelsFor(c.width, c.height);
    if (c.fileBytes >= 0) pixels.resize(static_cast<std::size_t>(c.fileBytes));
    const std::string path = dir.write("in.rgb", pixels);
    const std::string target = dir.pathOf("out.png");

    runtime::Workers workers(c.threads, c.threads + 2);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> done{0};
    runtime::Failure why;
    bool written = false;
    {
        writer::OutputFile out(target);
        workers.runJobs(1, [&](std::size_t) {
            written = pictures::writePng({{path, c.width, c.height}, {}, out, workers, cancelled, done},
                                         pictures::planForLevel(c.level), why, c.segmentBytes) &&
                      out.commit();
        });
    }
    ASSERT_TRUE(written) << why.detail;
    const std::uint64_t imageBytes =
        std::uint64_t{3} * static_cast<std::uint64_t>(c.width) * static_cast<std::uint64_t>(c.height);
    EXPECT_EQ(done.load(), imageBytes) << "progress counts every byte once";

    std::string expected = pixels;
    expected.resize(static_cast<std::size_t>(imageBytes), '\0');
    const std::string file = contents(target);
    std::string failure;
    const std::string inflated = inflateImageData(file, failure);
    EXPECT_EQ(inflated.size(), static_cast<std::size_t>(c.height) * (1 + 3 * static_cast<std::size_t>(c.width)))
        << failure;
    const std::string decoded = decodeWithLibpng(file, c.width, c.height, failure);
    ASSERT_EQ(decoded.size(), expected.size()) << failure;
    EXPECT_TRUE(decoded == expected) << "pixels differ";
}

// Segment sizes here are bytes of pixels: a 3-byte segment is one pixel.
const EncoderCase kCases[] = {
    {"OnePixel", 1, 1, pictures::kPngSegmentBytes, 1, 4, -1},
    {"OneColumn", 1, 301, 30, 1, 4, -1},
    {"OneRow", 301, 1, pictures::kPngSegmentBytes, 1, 4, -1},
    {"OneRowInPieces", 301, 1, 60, 9, 4, -1},
    {"RowsWiderThanASegment", 100, 9, 48, 1, 4, -1},
    {"RowsWiderThanASegmentCheapestFilter", 100, 9, 48, 9, 4, -1},
    {"PiecesOfOnePixel", 5, 4, 3, 6, 2, -1},
    {"OneRowSegments", 40, 10, 150, 1, 4, -1},
    {"HeightNotDividingIntoSegments", 37, 23, 1000, 1, 4, -1},
    {"StoredLevel0", 37, 23, 1000, 0, 4, -1},
    {"Level9", 37, 23, 1000, 9, 4, -1},
    {"Level3OneThread", 64, 48, 700, 3, 1, -1},
    {"Level5OneThread", 64, 48, 700, 5, 1, -1},
    {"ShortFile", 50, 20, 400, 1, 4, 1234},
    {"ShortFileInPieces", 100, 9, 48, 9, 4, 1000},
    {"EmptyPixelFile", 20, 5, 64, 1, 2, 0},
    {"OneSegmentDefaultSize", 70, 46, pictures::kPngSegmentBytes, 1, 4, -1},
};
INSTANTIATE_TEST_SUITE_P(Layouts, PngEncoderCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

TEST(PngEncoder, StopsWhenCancelled) {
    testing_support::TempDir dir;
    const std::string path = dir.write("in.rgb", pixelsFor(64, 64));
    runtime::Workers workers(2, 4);
    std::atomic<bool> cancelled{true};
    std::atomic<std::uint64_t> done{0};
    runtime::Failure why;
    bool written = true;
    writer::OutputFile out(dir.pathOf("out.png"));
    workers.runJobs(1, [&](std::size_t) {
        written = pictures::writePng({{path, 64, 64}, {}, out, workers, cancelled, done}, pictures::planForLevel(1),
                                     why, 100);
    });
    EXPECT_FALSE(written);
    EXPECT_EQ(why.detail, "interrupted");
}

// UP-filtered rows of a picture whose left column is black: every row starts 2, 0, 0, 0, so a
// deflater that loses the stream's first bytes from its history loses a match at each row.
std::vector<std::uint8_t> rowsStartingAlike(int width, int height) {
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(static_cast<std::uint8_t>(layouts::PngFilter::up));
        for (int x = 0; x < 3 * width; ++x)
            rows.push_back(x < 3 ? 0 : static_cast<std::uint8_t>(y == 0 ? x * 40 : x % 3));
    }
    return rows;
}

std::vector<std::uint8_t> inflateRaw(const std::vector<std::uint8_t>& stream, std::size_t expected) {
    std::vector<std::uint8_t> out(expected + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool ended = inflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(ended ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

// ISA-L 2.30's fast deflate bodies took the hash of a stream's third byte from the address of
// their state, so about one deflater in a hundred, by where it lay, wrote other bytes for the
// same rows (docs/isal-reproducibility.md). Each deflater here lies past the one before: the
// spacer left behind keeps the next from reusing its memory.
TEST(PngDeflate, SameBytesWhereverTheDeflaterLies) {
    constexpr int kPlaces = 400;
    constexpr std::size_t kSpacerBytes = 64 * 1024;
    for (const auto& [width, height] : {std::pair{4, 3}, std::pair{6, 4}}) {
        const std::vector<std::uint8_t> rows = rowsStartingAlike(width, height);
        for (const int level : {1, 2, 3}) {
            std::vector<std::unique_ptr<char[]>> spacers;
            std::vector<std::uint8_t> first;
            for (int k = 0; k < kPlaces; ++k) {
                {
                    const auto deflater = pictures::makeDeflater(level);
                    std::vector<std::uint8_t> out;
                    runtime::Failure why;
                    ASSERT_TRUE(deflater->deflate(rows.data(), rows.size(), true, out, why)) << why.detail;
                    if (k == 0) {
                        first = out;
                        ASSERT_EQ(inflateRaw(first, rows.size()), rows)
                            << width << " x " << height << ", level " << level << ": not the rows";
                    }
                    ASSERT_EQ(out, first) << width << " x " << height << ", level " << level << ": deflater " << k
                                          << " at " << static_cast<const void*>(deflater.get()) << " wrote "
                                          << out.size() << " bytes where the first wrote " << first.size();
                }
                spacers.emplace_back(new char[kSpacerBytes]);
            }
        }
    }
}

TEST(PngChecksums, CrcAndCombinedAdlerMatchZlib) {
    const std::string bytes = pixelsFor(300, 100);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(layouts::png::crc32(0, data, bytes.size()), ::crc32(0, data, static_cast<uInt>(bytes.size())));
    EXPECT_EQ(layouts::png::crc32(layouts::png::crc32(0, data, 5), data + 5, bytes.size() - 5),
              ::crc32(0, data, static_cast<uInt>(bytes.size())));
    const auto whole = static_cast<std::uint32_t>(::adler32(1, data, static_cast<uInt>(bytes.size())));
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{65521}, bytes.size() / 2, bytes.size()}) {
        const std::uint32_t first = pictures::adler32(1, data, split);
        const std::uint32_t second = pictures::adler32(1, data + split, bytes.size() - split);
        EXPECT_EQ(pictures::combineAdler32(first, second, bytes.size() - split), whole) << "split at " << split;
    }
}

TEST(Workers, ManyJobsShareFewSlotsWithoutStalling) {
    // More jobs than threads, each holding slots while it waits for its own pieces: every job
    // must still finish, whichever thread runs which piece.
    for (const unsigned threads : {1u, 3u, 8u}) {
        runtime::Workers workers(threads, 2);
        std::atomic<int> pieces{0};
        workers.runJobs(12, [&](std::size_t) {
            std::vector<runtime::Slot*> held;
            std::atomic<int> mine{0};
            for (int k = 0; k < 40; ++k) {
                runtime::Slot* slot = workers.takeSlotUnless([&] { return !held.empty() && mine.load() > 0; });
                if (slot == nullptr) {
                    --mine;
                    workers.giveSlot(held.front());
                    held.erase(held.begin());
                    --k;
                    continue;
                }
                held.push_back(slot);
                workers.post([&] {
                    ++pieces;
                    ++mine;
                });
            }
            workers.helpUntil([&] { return mine.load() == static_cast<int>(held.size()); });
            for (runtime::Slot* slot : held) workers.giveSlot(slot);
        });
        EXPECT_EQ(pieces.load(), 12 * 40) << threads << " threads";
    }
}

}  // namespace

// The parallel PNG writer, round trip: the fuzzer's bytes choose an image's size, the level, the
// segment size, the threads and slots, and the pixel file (whole or cut short); the PNG written
// must decode through libpng, read strictly to its IEND, to exactly the pixel file's bytes, with
// zeros past a short file's end. Segments of a few bytes put rows across segments, and pieces
// of rows across threads, in images of a few hundred bytes.
#include "FuzzFiles.h"
#include "pictures/PngEncoder.h"
#include "runtime/Workers.h"
#include "writer/OutputFile.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Takes little-endian fields from the front of the input; zeros once it is used up.
class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint32_t take(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            if (used_ < size_) value |= std::uint32_t{data_[used_]} << (8 * i);
            ++used_;
        }
        return value;
    }
    // Between 0 and 2^bits - 1 with `bits` itself taken first, so small and large values are
    // about as likely.
    std::uint32_t takeScaled(std::uint32_t maxBits) {
        const std::uint32_t bits = take(1) % (maxBits + 1);
        return take(3) & ((std::uint32_t{1} << bits) - 1);
    }
    const std::uint8_t* rest() const { return data_ + std::min(used_, size_); }
    std::size_t restSize() const { return size_ - std::min(used_, size_); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "png_fuzz: %s\n", what.c_str());
    std::abort();
}

struct Choices {
    std::int32_t width = 1, height = 1;
    int level = 0;
    unsigned threads = 1, slots = 1;
    std::size_t segmentBytes = pictures::kPngSegmentBytes;
};

std::string describe(const Choices& c, std::size_t fileBytes) {
    return std::to_string(c.width) + " x " + std::to_string(c.height) + ", level " + std::to_string(c.level) +
           ", segment " + std::to_string(c.segmentBytes) + " bytes, " + std::to_string(c.threads) + " threads, " +
           std::to_string(c.slots) + " slots, pixel file " + std::to_string(fileBytes) + " bytes";
}

// A strict libpng read from memory: any warning or benign error fails the decode too, and the
// read goes on through IEND (so every IDAT's CRC and the zlib stream's Adler-32 are checked).
struct MemoryPng {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    std::string problem;
};

void readFromMemory(png_structp png, png_bytep into, png_size_t count) {
    auto* source = static_cast<MemoryPng*>(png_get_io_ptr(png));
    if (count > source->bytes.size() - source->at) png_error(png, "read past the end of the file");
    std::copy_n(source->bytes.data() + source->at, count, into);
    source->at += count;
}

void onError(png_structp png, png_const_charp message) {
    static_cast<MemoryPng*>(png_get_error_ptr(png))->problem = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void onWarning(png_structp png, png_const_charp message) {
    auto* source = static_cast<MemoryPng*>(png_get_error_ptr(png));
    if (source->problem.empty()) source->problem = std::string("warning: ") + message;
}

// The decoded RGB bytes, or false with the reason in `why`.
bool decodeStrictly(const std::vector<std::uint8_t>& file, const Choices& c, std::vector<std::uint8_t>& pixels,
                    std::string& why) {
    MemoryPng source{file, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) fail("libpng cannot start a read");
    const auto rowBytes = static_cast<std::size_t>(c.width) * 3;
    pixels.assign(rowBytes * static_cast<std::size_t>(c.height), 0);
    std::vector<png_bytep> rows(static_cast<std::size_t>(c.height));
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = pixels.data() + y * rowBytes;
    // Set only after the last point libpng can jump back from.
    volatile bool decoded = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_benign_errors(png, 0);
        png_set_read_fn(png, &source, readFromMemory);
        png_read_info(png, info);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = 0, interlace = 0;
        png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
        if (width != static_cast<png_uint_32>(c.width) || height != static_cast<png_uint_32>(c.height) || depth != 8 ||
            colour != PNG_COLOR_TYPE_RGB || interlace != PNG_INTERLACE_NONE) {
            source.problem = "the header says " + std::to_string(width) + " x " + std::to_string(height) + ", depth " +
                             std::to_string(depth) + ", colour type " + std::to_string(colour) + ", interlace " +
                             std::to_string(interlace) + "; expected 8-bit RGB, not interlaced";
        } else {
            png_read_image(png, rows.data());
            png_read_end(png, nullptr);
            decoded = source.problem.empty();
            if (decoded && source.at != file.size()) {
                source.problem = std::to_string(file.size() - source.at) + " bytes after IEND";
                decoded = false;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    why = source.problem;
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FieldReader fields(data, size);
    Choices c;
    c.level = static_cast<int>(fields.take(1) % 10);
    const std::uint32_t workers = fields.take(1);
    c.threads = 1 + workers % 4;
    c.slots = 1 + (workers / 4) % (c.threads + 3);
    // Mostly small segments, so rows cross them in small images; now and then the default.
    const std::uint32_t segment = fields.takeScaled(16);
    if (segment != 0) c.segmentBytes = segment;
    // A few hundred KB of pixels at most, and fewer with small segments so that no input makes
    // more than a few thousand segments (each opens the pixel file): runs stay fast.
    constexpr std::uint64_t kMostBytes = 600 * 1000;
    const std::uint64_t budget = std::min<std::uint64_t>(kMostBytes, 4096 * std::max<std::uint64_t>(c.segmentBytes, 3));
    const std::uint64_t mostPixels = budget / 3;
    c.width = static_cast<std::int32_t>(1 + fields.takeScaled(18) % mostPixels);
    c.height =
        static_cast<std::int32_t>(1 + fields.takeScaled(18) % (mostPixels / static_cast<std::uint64_t>(c.width)));
    const std::size_t imageBytes = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3;

    // The pixel file: the rest of the input over and over, each pass shifted by a running count
    // so the rows differ; cut short when the last field asks.
    const std::uint32_t shortBy = fields.take(3);
    const bool cutShort = fields.take(1) % 4 == 0;
    const std::uint8_t* rest = fields.rest();
    const std::size_t restSize = fields.restSize();
    std::vector<std::uint8_t> expected(imageBytes, 0);
    if (restSize > 0) {
        for (std::size_t i = 0, pass = 0; i < imageBytes; i += restSize, ++pass) {
            const std::size_t n = std::min(restSize, imageBytes - i);
            for (std::size_t j = 0; j < n; ++j) expected[i + j] = static_cast<std::uint8_t>(rest[j] + pass);
        }
    }
    const std::size_t fileBytes = cutShort ? shortBy % (imageBytes + 1) : imageBytes;
    const std::string pixelPath = fuzzing::writeFile("png.rgb", expected.data(), fileBytes);
    std::fill(expected.begin() + static_cast<std::ptrdiff_t>(fileBytes), expected.end(), std::uint8_t{0});

    const std::string target = (fuzzing::scratchFolder() / "out.png").string();
    runtime::Workers pool(c.threads, c.slots);
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> bytesDone{0};
    runtime::Failure why;
    bool written = false;
    {
        writer::OutputFile out(target, writer::Existing::replace);
        pool.runJobs(1, [&](std::size_t) {
            const pictures::SourceImage image{pixelPath, c.width, c.height, imageBytes};
            const pictures::WriterOptions options;
            written = pictures::writePng({image, options, out, pool, cancelled, bytesDone},
                                         pictures::planForLevel(c.level), why, c.segmentBytes) &&
                      out.commit();
        });
    }
    const std::string what = describe(c, fileBytes);
    if (!written) fail("not written (" + why.detail + "): " + what);
    if (bytesDone.load() != imageBytes)
        fail("progress counted " + std::to_string(bytesDone.load()) + " bytes, expected " + std::to_string(imageBytes) +
             ": " + what);

    // Read in one go: byte by byte, the read-back cost a tenth of each run.
    std::ifstream in(target, std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> png(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(png.data()), static_cast<std::streamsize>(png.size())))
        fail("cannot read back " + target + ": " + what);
    std::vector<std::uint8_t> decoded;
    std::string problem;
    if (!decodeStrictly(png, c, decoded, problem)) fail("libpng refused the output (" + problem + "): " + what);
    const auto differs = std::mismatch(decoded.begin(), decoded.end(), expected.begin());
    if (differs.first != decoded.end()) {
        const auto at = static_cast<std::size_t>(differs.first - decoded.begin());
        const std::size_t rowBytes = static_cast<std::size_t>(c.width) * 3;
        fail("decoded byte " + std::to_string(at) + " (row " + std::to_string(at / rowBytes) + ", byte " +
             std::to_string(at % rowBytes) + ") is " + std::to_string(*differs.first) + ", expected " +
             std::to_string(*differs.second) + ": " + what);
    }
    return 0;
}

// The GIF reader against GIFs made here by giflib's encoder, whose pixels are known index by
// index: where the first image lies on the screen, interlaced rows, which colour table, the
// transparent index, indexes past the table, the count of later images, and files cut short,
// damaged or claiming more than they hold. Pixels of other encoders' GIFs are held against
// Pillow's by pack_gif_webp.py.
#if LRGB_HAVE_GIF
#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"

#include "TempDir.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<std::uint8_t, 3>;
using F = runtime::Fault;

// Tests fill this by position, so the order of the fields is part of each case. An image's offsets
// may carry it past the screen's edge. gif() slices `indices` by row without a check, so it must
// hold every one of width x height entries.
struct Image {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<Colour> local;  // none: the screen's table
    // NO_TRANSPARENT_COLOR, which is -1, makes gif() write no control block before the image.
    int transparent = NO_TRANSPARENT_COLOR;
    Bytes indices;  // width x height, top row first
    bool interlaced = false;
};

// giflib's write callback. UserData is the pointer given to EGifOpen, here gif()'s own `out`.
// giflib compares the returned count with what it asked for, so returning less would count as a
// failed write.
int put(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + count);
    return count;
}

struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
// An empty list gives null, by which giflib writes no table and clears the table flag.
// GifMakeMapObject copies the entries, so the local vector may go. It also returns null when the
// count is not a power of two: three colours would look like no table at all.
std::unique_ptr<ColorMapObject, MapFreer> mapOf(const std::vector<Colour>& colours) {
    if (colours.empty()) return nullptr;
    std::vector<GifColorType> entries;
    for (const Colour& c : colours) entries.push_back({c[0], c[1], c[2]});
    return std::unique_ptr<ColorMapObject, MapFreer>(
        GifMakeMapObject(static_cast<int>(entries.size()), entries.data()));
}

// A GIF89a of a screen, its table (a power of two of colours, or none) and images, through
// giflib's encoder; an interlaced image's rows are given to it in the order of the passes.
Bytes gif(int width, int height, const std::vector<Colour>& table, const std::vector<Image>& images) {
    // The encoder holds a pointer to this until EGifCloseFile, which still appends the trailer, so
    // it must outlive `file`.
    Bytes out;
    int error = 0;
    GifFileType* file = EGifOpen(&out, put, &error);
    if (!file) throw std::runtime_error("EGifOpen: " + std::string(GifErrorString(error)));
    // Has to come before the screen descriptor, because giflib writes the signature along with it.
    EGifSetGifVersion(file, true);
    const auto screenMap = mapOf(table);
    bool ok = EGifPutScreenDesc(file, width, height, 8, 0, screenMap.get()) == GIF_OK;
    // `ok` carries the first failure through the remaining steps. The loop stops there instead of
    // throwing, so that the encoder is still closed below.
    for (const Image& image : images) {
        if (!ok) break;
        // A control block applies to the next image in the file, so it goes out just ahead of that
        // image's descriptor.
        if (image.transparent != NO_TRANSPARENT_COLOR) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.TransparentColor = image.transparent;
            GifByteType extension[4];
            const std::size_t length = EGifGCBToExtension(&control, extension);
            ok = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK;
        }
        const auto localMap = mapOf(image.local);
        ok = ok && EGifPutImageDesc(file, image.left, image.top, image.width, image.height, image.interlaced,
                                    localMap.get()) == GIF_OK;
        std::vector<int> rows;
        // The descriptor merely records the interlace flag; giflib writes rows in the order they
        // come. For 11 rows the passes are 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
        if (image.interlaced) {
            for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = first; y < image.height; y += step) rows.push_back(y);
        } else {
            for (int y = 0; y < image.height; ++y) rows.push_back(y);
        }
        for (const int y : rows) {
            // A copy, because EGifPutLine masks the indexes in place to the bits of the table.
            // That mask also means the encoder cannot write an index past its table, so such files
            // are made by cutting the table afterwards.
            Bytes line(image.indices.begin() + y * image.width, image.indices.begin() + (y + 1) * image.width);
            ok = ok && EGifPutLine(file, line.data(), image.width) == GIF_OK;
        }
    }
    // The close is the left operand so that it runs, and frees the encoder, even when an earlier
    // step failed.
    if (EGifCloseFile(file, &error) != GIF_OK || !ok) throw std::runtime_error("giflib could not write the GIF");
    return out;
}

const Colour kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kBlack = {0, 0, 0}, kGrey = {128, 128, 128};
// Black is left out on purpose of the checks: a black pixel in a result cannot have come from this
// table, so it must be a gap, a transparent index or an index past the table. Four colours make a
// table of 12 bytes and an LZW code size of 2, which the byte offsets further down count on.
const std::vector<Colour> kFour = {kRed, kGreen, kBlue, kGrey};

Bytes rgbOf(std::initializer_list<Colour> colours) {
    Bytes rgb;
    for (const Colour& c : colours) rgb.insert(rgb.end(), c.begin(), c.end());
    return rgb;
}
// The pixels of the indices through a table, index past it black.
Bytes through(const std::vector<Colour>& table, const Bytes& indices) {
    // With greys(2), the indexes 0, 1, 2 and 200 give (0, 255, 0), (1, 254, 0), black and black.
    Bytes rgb;
    for (const std::uint8_t i : indices) {
        const Colour c = i < table.size() ? table[i] : kBlack;
        rgb.insert(rgb.end(), c.begin(), c.end());
    }
    return rgb;
}
// An image's indices, each differing from its neighbours' across rows and columns.
Bytes counting(int width, int height, int colours) {
    // With 4 colours a row of 6 starts 0 1 2 3 0 1 and the next one 3 0 1 2 3 0, so a row or
    // column off by one shows. The step of 3 between rows means `colours` must not be 3, or all
    // rows would be alike.
    Bytes indices;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) indices.push_back(static_cast<std::uint8_t>((x + 3 * y) % colours));
    return indices;
}

// After a failed open the size stays 0 x 0; after a failed row `rgb` keeps the rows read before
// it. `warning` is filled in only when every row was read.
struct Decoded {
    std::int32_t width = 0, height = 0;
    Bytes rgb;
    std::string error, warning;
    F fault = F::none;
};
// Opens the file and reads as many rows as the reader's height says. A failure to open and a
// failure in a row both end up in `error` and `fault`, so a test need not know at which stage a
// bad file is refused.
Decoded decode(const std::string& path, const pictures::ReadLimits& limits = {}) {
    Decoded d;
    runtime::Failure why;
    const auto image = pictures::openImage(path, why, limits);
    d.error = why.detail, d.fault = why.code;
    if (!image) return d;
    d.width = image->width(), d.height = image->height();
    Bytes row(static_cast<std::size_t>(d.width) * 3);
    for (std::int32_t y = 0; y < d.height; ++y) {
        if (!image->readRow(row.data())) {
            d.error = image->error(), d.fault = image->failure().code;
            return d;
        }
        d.rgb.insert(d.rgb.end(), row.begin(), row.end());
    }
    // One read more than the height has to be refused. The warning is fetched after that, once all
    // the pixels have been through the reader.
    if (image->readRow(row.data())) d.error = "a row past the last";
    d.warning = image->warning();
    return d;
}

// The global table's size field set to 2 colours and its other entries taken out, the image's
// LZW code size left at 8 bits: indexes 2 and up lie past the table.
Bytes tableCutToTwo(Bytes file) {
    // Byte 10 is the screen descriptor's packed field, after 6 bytes of signature and 4 of size.
    // Its low three bits n stand for 2^(n+1) colours, so 0 means 2.
    file[10] = static_cast<std::uint8_t>(file[10] & ~7u);
    // The table starts at byte 13. Its first 6 bytes stay and the other 762 go, so the file must
    // have been made with a table of exactly 256 colours.
    file.erase(file.begin() + 13 + 2 * 3, file.begin() + 13 + 256 * 3);
    return file;
}
// The screen's table of `colours` taken out, and its flag (giflib writes none without a table).
Bytes withoutTable(Bytes file, std::size_t colours) {
    // The top bit says that a table follows. Clearing it and removing the bytes belong together:
    // with one alone, the reader would take table bytes for records or records for colours.
    file[10] = static_cast<std::uint8_t>(file[10] & 0x7F);
    file.erase(file.begin() + 13, file.begin() + 13 + static_cast<long>(3 * colours));
    return file;
}
// The first image's descriptor made to claim another size; the screen has a table of `colours`
// and no extension comes before the image.
Bytes claiming(Bytes file, std::size_t colours, unsigned width, unsigned height) {
    // Signature, screen descriptor and table, then the image separator and the left and top
    // offsets, 5 bytes. With 4 colours the width is at byte 30.
    const std::size_t at = 6 + 7 + 3 * colours + 5;
    // GIF numbers have the low byte first. The LZW data stays as it was, so the claim and the
    // pixels disagree.
    file[at] = static_cast<std::uint8_t>(width), file[at + 1] = static_cast<std::uint8_t>(width >> 8);
    file[at + 2] = static_cast<std::uint8_t>(height), file[at + 3] = static_cast<std::uint8_t>(height >> 8);
    return file;
}
// Not true greys: entry 200 is (200, 55, 100). No two entries up to 256 are the same, so a wrong
// index shows as a wrong colour; past that the bytes would wrap.
std::vector<Colour> greys(int count) {
    std::vector<Colour> table;
    for (int i = 0; i < count; ++i) table.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2)});
    return table;
}

TEST(GifReader, FirstImageOnItsScreen) {
    const testing_support::TempDir dir;
    const Bytes sixByEleven = counting(6, 11, 4);
    struct Case {
        const char* what;
        Bytes file;
        std::int32_t width, height;
        Bytes rgb;
        std::string warning;
    };
    // The output covers both the screen and the image: a 2 x 1 screen with a 2 x 2 image at (1, 1)
    // becomes 3 x 3. In the cut tables index 200 draws a warning, while 9, being the transparent
    // index, is black without one.
    const Case cases[] = {
        {"sequential rows, the screen's table",
         gif(2, 2, kFour, {{0, 0, 2, 2, {}, NO_TRANSPARENT_COLOR, {0, 1, 2, 3}}}), 2, 2,
         rgbOf({kRed, kGreen, kBlue, kGrey}), ""},
        // 11 rows: each of the four passes has some.
        {"interlaced rows", gif(6, 11, kFour, {{0, 0, 6, 11, {}, NO_TRANSPARENT_COLOR, sixByEleven, true}}), 6, 11,
         through(kFour, sixByEleven), ""},
        {"the image's own table over the screen's",
         gif(2, 1, kFour, {{0, 0, 2, 1, {kBlue, kGrey}, NO_TRANSPARENT_COLOR, {1, 0}}}), 2, 1, rgbOf({kGrey, kBlue}),
         ""},
        {"an image inside the screen: transparent around it",
         gif(4, 3, kFour, {{1, 1, 2, 1, {}, NO_TRANSPARENT_COLOR, {2, 3}}}), 4, 3,
         rgbOf({kBlack, kBlack, kBlack, kBlack, kBlack, kBlue, kGrey, kBlack, kBlack, kBlack, kBlack, kBlack}), ""},
        {"an image past the screen grows it", gif(2, 1, kFour, {{1, 1, 2, 2, {}, NO_TRANSPARENT_COLOR, {0, 1, 2, 3}}}),
         3, 3, rgbOf({kBlack, kBlack, kBlack, kBlack, kRed, kGreen, kBlack, kBlue, kGrey}), ""},
        {"a screen of 0 x 0", gif(0, 0, kFour, {{0, 0, 2, 1, {}, NO_TRANSPARENT_COLOR, {3, 2}}}), 2, 1,
         rgbOf({kGrey, kBlue}), ""},
        {"the transparent index is black", gif(3, 1, kFour, {{0, 0, 3, 1, {}, 1, {0, 1, 2}}}), 3, 1,
         rgbOf({kRed, kBlack, kBlue}), ""},
        {"a later image's control block is its own",
         gif(2, 1, kFour, {{0, 0, 2, 1, {}, NO_TRANSPARENT_COLOR, {0, 1}}, {0, 0, 2, 1, {}, 0, {1, 1}}}), 2, 1,
         rgbOf({kRed, kGreen}), "the file holds 2 images; the pair has the first"},
        {"indexes past the table are black",
         tableCutToTwo(gif(4, 1, greys(256), {{0, 0, 4, 1, {}, NO_TRANSPARENT_COLOR, {0, 1, 2, 200}}})), 4, 1,
         through(greys(2), {0, 1, 2, 200}), "pixels index past the palette's 2 colours; they are black"},
        {"a transparent index past the table is no fault",
         tableCutToTwo(gif(2, 1, greys(256), {{0, 0, 2, 1, {}, 9, {1, 9}}})), 2, 1, through(greys(2), {1, 9}), ""},
        {"no table at all", withoutTable(gif(2, 1, kFour, {{0, 0, 2, 1, {}, NO_TRANSPARENT_COLOR, {0, 1}}}), 4), 2, 1,
         rgbOf({kBlack, kBlack}), "pixels index past the palette's 0 colours; they are black"},
        {"an image without pixels on a screen",
         claiming(gif(2, 1, kFour, {{0, 0, 1, 1, {}, NO_TRANSPARENT_COLOR, {0}}}), 4, 0, 0), 2, 1,
         rgbOf({kBlack, kBlack}), ""},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(dir.write("first.gif", c.file));
        EXPECT_EQ(d.error, "") << c.what;
        EXPECT_EQ(d.width, c.width) << c.what;
        EXPECT_EQ(d.height, c.height) << c.what;
        EXPECT_EQ(d.rgb, c.rgb) << c.what;
        EXPECT_EQ(d.warning, c.warning) << c.what;
    }
}

// The rest of the file is walked, undecoded, to count its images: exactly up to 10000.
TEST(GifReader, CountsTheImagesAfterTheFirst) {
    const testing_support::TempDir dir;
    const Image one = {0, 0, 1, 1, {}, NO_TRANSPARENT_COLOR, {1}};
    // Far larger than the 1 x 1 screen, so a reader that let later images grow the output would
    // fail. Its data also needs more than one sub-block, as one holds at most 255 bytes.
    const Image wide = {0, 0, 300, 200, {}, NO_TRANSPARENT_COLOR, counting(300, 200, 4)};
    // The last two cases stand on either side of the limit: 10000 is still given as a number,
    // 10001 as "more than".
    const struct {
        const char* what;
        std::vector<Image> images;
        std::string warning;
    } cases[] = {
        {"one image", {one}, ""},
        {"three, the later ones larger", {one, wide, wide}, "the file holds 3 images; the pair has the first"},
        {"10000", std::vector<Image>(10000, one), "the file holds 10000 images; the pair has the first"},
        {"10001", std::vector<Image>(10001, one), "the file holds more than 10000 images; the pair has the first"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir.write("frames.gif", gif(1, 1, kFour, c.images)));
        EXPECT_EQ(d.error, "") << c.what;
        EXPECT_EQ(d.rgb, rgbOf({kGreen})) << c.what;
        EXPECT_EQ(d.warning, c.warning) << c.what;
    }
}

TEST(GifReader, RefusesWhatItCannotHold) {
    const testing_support::TempDir dir;
    // The second image has a control block, so the cuts near the end also pass through an
    // extension.
    const Bytes two =
        gif(3, 2, kFour, {{0, 0, 3, 2, {}, NO_TRANSPARENT_COLOR, counting(3, 2, 4)}, {0, 0, 1, 1, {}, 1, {2}}});
    // Header 6, screen 7, table 12, then the image: its descriptor (10 bytes), the LZW code size
    // and the sub-blocks.
    const std::size_t image = 6 + 7 + 12, codeSize = image + 10;
    const auto cut = [&two](std::size_t bytes) { return Bytes(two.begin(), two.begin() + static_cast<long>(bytes)); };
    const Bytes first = gif(3, 2, kFour, {{0, 0, 3, 2, {}, NO_TRANSPARENT_COLOR, counting(3, 2, 4)}});
    Bytes wideCodes = first, earlyEnd = first, strayRecord = first, noImage(first.begin(), first.begin() + image);
    // The trailer makes the file complete, so the fault is damage and not a file cut short.
    noImage.push_back(';');
    wideCodes[codeSize] = 9;
    // Code size 2: the clear code (4) and the end code (5) in one byte, the image still empty.
    earlyEnd.resize(codeSize + 1);
    // A sub-block of one byte, the empty block that ends the data, and the trailer. Codes are 3
    // bits wide at first and packed from the low bits, so clear (4) and end (5) make 4 + 40 = 44.
    earlyEnd.insert(earlyEnd.end(), {1, 4 | 5 << 3, 0, ';'});
    // The last byte was the trailer. The image before it is whole, yet the file is refused.
    strayRecord.back() = 'x';
    const Bytes huge = claiming(first, 4, 65535, 65535);
    Bytes hugeScreen = gif(1, 1, kFour, {{0, 0, 1, 1, {}, NO_TRANSPARENT_COLOR, {0}}});
    // Bytes 6 to 9 are the screen's width and height. The image's own data is complete, so nothing
    // is cut short, but the pair would take 65535 x 65535 x 3 bytes, or 12.9 GB.
    hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;

    // Cutting 3 bytes off `two` takes the trailer, the empty block before it and the last byte of
    // LZW data; cutting 1 takes the trailer alone.
    const struct {
        const char* what;
        Bytes file;
        std::string error;
        F fault;
        pictures::ReadLimits limits;
    } cases[] = {
        {"cut in the screen's table", cut(6 + 7 + 5), "the file ends early", F::cutShort, {}},
        {"cut in the first image's data", cut(codeSize + 3), "the file ends early", F::cutShort, {}},
        {"cut in the second image", cut(two.size() - 3), "the file ends early", F::cutShort, {}},
        {"no trailer", cut(two.size() - 1), "the file ends early", F::cutShort, {}},
        {"no image", noImage, "the GIF holds no image", F::damaged, {}},
        {"an LZW code size over 8 bits",
         wideCodes,
         "damaged GIF data: an image's LZW code size is over 8 bits",
         F::damaged,
         {}},
        {"the data ends before the pixels",
         earlyEnd,
         "damaged GIF data: Image EOF detected before image complete",
         F::damaged,
         {}},
        {"a record of no kind after the image",
         strayRecord,
         "damaged GIF data: Wrong record type detected",
         F::damaged,
         {}},
        {"65535 x 65535 in a few bytes",
         huge,
         "the file ends early: it is too small to hold the pixels of a 65535 x 65535 image",
         F::cutShort,
         {}},
        {"a 1 x 1 image on a 65535 x 65535 screen, under the size guard",
         hugeScreen,
         "12.9 GB from ",
         F::tooLarge,
         {runtime::SizeGuard{}}},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir.write("bad.gif", c.file), c.limits);
        // Compares just the start, so a case may leave out the part of a message that depends on
        // the file's size. An empty expected text would match anything.
        EXPECT_EQ(d.error.substr(0, c.error.size()), c.error) << c.what << ": " << d.error;
        EXPECT_EQ(d.fault, c.fault) << c.what << ": " << d.error;
    }
}

// Only an interlaced image is held whole, from the run's budget; a sequential one of any size
// reads in a row.
TEST(GifReader, HoldsOnlyAnInterlacedImage) {
    const testing_support::TempDir dir;
    const Bytes indices = counting(1000, 100, 4);
    // Between the two needs: a row of 1000 pixels is 3000 bytes as RGB, while the whole image at
    // one byte an index is 100000.
    runtime::MemoryBudget small(50000);
    const pictures::ReadLimits limits{runtime::SizeGuard{true}, &small, nullptr};
    const Decoded sequential =
        decode(dir.write("rows.gif", gif(1000, 100, kFour, {{0, 0, 1000, 100, {}, -1, indices}})), limits);
    EXPECT_EQ(sequential.error, "");
    EXPECT_EQ(sequential.rgb, through(kFour, indices));
    // The same pixels and limits as above with the interlace flag set, so the refusal can come
    // from nothing else.
    const Decoded interlaced =
        decode(dir.write("passes.gif", gif(1000, 100, kFour, {{0, 0, 1000, 100, {}, -1, indices, true}})), limits);
    EXPECT_EQ(interlaced.error,
              "an interlaced GIF is held whole while read: it needs 100.0 KB of memory, more than the 50.0 KB a run "
              "may use");
    EXPECT_EQ(interlaced.fault, F::noMemory);
}

TEST(GifReader, HearsAnInterruption) {
    const testing_support::TempDir dir;
    // The reader is given a pointer to this flag, so it is declared ahead of `image` and outlives
    // it.
    std::atomic<bool> cancelled{false};
    runtime::Failure why;
    const auto image =
        pictures::openImage(dir.write("rows.gif", gif(2, 2, kFour, {{0, 0, 2, 2, {}, -1, {0, 1, 2, 3}}})), why,
                            pictures::ReadLimits{runtime::SizeGuard{true}, nullptr, &cancelled});
    ASSERT_NE(image, nullptr) << why.detail;
    // Set between the opening and the first row. The file is whole, so the flag is the one reason
    // for readRow to fail.
    cancelled = true;
    Bytes row(6);
    EXPECT_FALSE(image->readRow(row.data()));
    EXPECT_EQ(image->failure().code, F::interrupted) << image->error();
}

}  // namespace
#endif

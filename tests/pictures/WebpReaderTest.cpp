// The WebP reader against WebPs made here by libwebp's encoder, their containers put together
// chunk by chunk: lossless pixels against the encoder's input, lossy ones against libwebp's
// simple decoder, alpha over black, metadata chunks ignored, an animation's first frame at its
// place on the canvas; files cut short, damaged, or claiming a canvas beyond the run's memory.
// Other encoders' WebPs are held against dwebp and Pillow by pack_gif_webp.py.
#if LRGB_HAVE_WEBP && LRGB_HAVE_WEBPDEMUX
#include "layouts/SampleRules.h"
#include "pictures/ColourProfiles.h"
#include "pictures/ImageReader.h"
#include "runtime/MemoryBudget.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using F = runtime::Fault;

// RGBA whose every sample differs from its neighbours'; alpha 255 throughout unless `alpha`.
Bytes pattern(int width, int height, bool alpha) {
    Bytes rgba(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0, i = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, i += 4) {
            rgba[i] = std::uint8_t(40 * x + 7 * y), rgba[i + 1] = std::uint8_t(200 - 9 * x + 30 * y);
            rgba[i + 2] = std::uint8_t(13 * x * y + 5),
                     rgba[i + 3] = std::uint8_t(alpha ? (x * 97 + y * 61) % 256 : 255);
        }
    }
    return rgba;
}
Bytes overBlack(const Bytes& rgba) {
    Bytes rgb;
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) rgb.push_back(layouts::overBlack(rgba[i + c], rgba[i + 3]));
    return rgb;
}

Bytes taken(std::uint8_t* bytes, std::size_t size) {
    if (!bytes || !size) throw std::runtime_error("libwebp gave nothing");
    Bytes file(bytes, bytes + size);
    WebPFree(bytes);
    return file;
}
Bytes lossless(int width, int height, const Bytes& rgba) {
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out);
    return taken(out, size);
}
Bytes lossy(int width, int height, const Bytes& rgba) {
    std::uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeRGBA(rgba.data(), width, height, width * 4, 75, &out);
    return taken(out, size);
}
// libwebp's simple decoder's reading, over black.
Bytes decodedBySimpleApi(const Bytes& file) {
    int width = 0, height = 0;
    std::uint8_t* rgba = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    return overBlack(taken(rgba, std::size_t(width) * std::size_t(height) * 4));
}

// The same without alpha: the colours as stored.
Bytes decodedAsRgb(const Bytes& file) {
    int width = 0, height = 0;
    std::uint8_t* rgb = WebPDecodeRGB(file.data(), file.size(), &width, &height);
    return taken(rgb, std::size_t(width) * std::size_t(height) * 3);
}

struct Chunk {
    std::string tag;
    Bytes payload;
};
void put24(Bytes& b, unsigned v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16)}); }
void put32(Bytes& b, std::size_t v) {
    put24(b, static_cast<unsigned>(v));
    b.push_back(std::uint8_t(v >> 24));
}
Bytes serialized(const std::vector<Chunk>& chunks) {
    Bytes out;
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put32(out, c.payload.size());
        out.insert(out.end(), c.payload.begin(), c.payload.end());
        if (c.payload.size() % 2) out.push_back(0);
    }
    return out;
}
// A file's chunks, after its RIFF header.
std::vector<Chunk> chunksOf(const Bytes& file) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::size_t size =
            file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | std::size_t{file[at + 7]} << 24;
        chunks.push_back({std::string(file.begin() + long(at), file.begin() + long(at) + 4),
                          Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + size))});
        at += 8 + size + size % 2;
    }
    return chunks;
}
Bytes riff(const std::vector<Chunk>& chunks) {
    const Bytes body = serialized(chunks);
    Bytes file = {'R', 'I', 'F', 'F'};
    put32(file, 4 + body.size());
    file.insert(file.end(), {'W', 'E', 'B', 'P'});
    file.insert(file.end(), body.begin(), body.end());
    return file;
}
constexpr std::uint8_t kIcc = 0x20, kAlpha = 0x10, kExif = 0x08, kAnimation = 0x02;
Chunk vp8x(std::uint8_t flags, unsigned width, unsigned height) {
    Bytes p = {flags, 0, 0, 0};
    put24(p, width - 1);
    put24(p, height - 1);
    return {"VP8X", p};
}
Chunk anim() { return {"ANIM", {255, 255, 255, 255, 0, 0}}; }  // a white background, looping
// A frame at (x, y), both even; `image` its ALPH and VP8 or its VP8L chunk.
Chunk anmf(unsigned x, unsigned y, unsigned width, unsigned height, const std::vector<Chunk>& image) {
    Bytes p;
    put24(p, x / 2);
    put24(p, y / 2);
    put24(p, width - 1);
    put24(p, height - 1);
    put24(p, 100);
    p.push_back(0);  // alpha-blended, not disposed
    const Bytes chunks = serialized(image);
    p.insert(p.end(), chunks.begin(), chunks.end());
    return {"ANMF", p};
}

struct Decoded {
    std::int32_t width = 0, height = 0;
    Bytes rgb;
    std::string error, warning;
    F fault = F::none;
};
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
    if (image->readRow(row.data())) d.error = "a row past the last";
    d.warning = image->warning();
    return d;
}

TEST(WebpReader, KindsAndContainers) {
    const testing_support::TempDir dir;
    const Bytes opaque = pattern(7, 5, false), translucent = pattern(7, 5, true), small = pattern(3, 2, true);
    const Bytes losslessAlpha = lossless(7, 5, translucent), lossyAlpha = lossy(7, 5, translucent);
    // The first frame: 3 x 2 at (2, 2) on a canvas of 7 x 5, the rest transparent.
    Bytes framed(7 * 5 * 3, 0);
    const Bytes frameRgb = overBlack(small);
    for (int y = 0; y < 2; ++y)
        std::copy(frameRgb.begin() + y * 9, frameRgb.begin() + (y + 1) * 9, framed.begin() + ((2 + y) * 7 + 2) * 3);
    const std::vector<Chunk> first = chunksOf(lossless(3, 2, small)), second = chunksOf(lossless(7, 5, opaque));
    // Alpha the file does not declare (in VP8X's flags, in VP8L's header) is left out, as
    // browsers leave it: the colours as stored.
    std::vector<Chunk> unflagged = chunksOf(lossyAlpha), unhinted = chunksOf(losslessAlpha);
    unflagged[0] = vp8x(0, 7, 5);
    unhinted[0].payload[4] &= 0xEF;  // the bit after the 14-bit width and height
    const Bytes unflaggedAlpha = riff(unflagged);
    const struct {
        const char* what;
        Bytes file, rgb;
        std::string warning;
    } cases[] = {
        {"lossless", lossless(7, 5, opaque), overBlack(opaque), ""},
        {"lossless with alpha", losslessAlpha, overBlack(translucent), ""},
        {"lossy", lossy(7, 5, opaque), decodedBySimpleApi(lossy(7, 5, opaque)), ""},
        {"lossy with alpha (VP8X, ALPH, VP8)", lossyAlpha, decodedBySimpleApi(lossyAlpha), ""},
        {"an ALPH chunk VP8X's flags leave out", unflaggedAlpha, decodedAsRgb(unflaggedAlpha), ""},
        {"lossless alpha its header leaves out", riff(unhinted), decodedAsRgb(riff(unhinted)), ""},
        // The ICCP chunk's bytes are no profile: the values as stored, said so where profiles are
        // applied.
        {"a profile and EXIF around the image", riff([&] {
             std::vector<Chunk> c = {vp8x(kIcc | kAlpha | kExif, 7, 5), {"ICCP", Bytes(301, 7)}};
             for (const Chunk& image : chunksOf(losslessAlpha)) c.push_back(image);
             c.push_back({"EXIF", Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0}});
             return c;
         }()),
         overBlack(translucent),
         pictures::convertsColours()
             ? "its colour profile is damaged (not an ICC profile, invalid signature); the colours are as stored"
             : ""},
        {"an animation's first frame, on its canvas",
         riff({vp8x(kAnimation | kAlpha, 7, 5), anim(), anmf(2, 2, 3, 2, first), anmf(0, 0, 7, 5, second)}), framed,
         "the file holds 2 images; the pair has the first"},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir.write("kinds.webp", c.file));
        EXPECT_EQ(d.error, "") << c.what;
        EXPECT_EQ(d.width, 7) << c.what;
        EXPECT_EQ(d.height, 5) << c.what;
        EXPECT_EQ(d.rgb, c.rgb) << c.what;
        EXPECT_EQ(d.warning, c.warning) << c.what;
    }
}

TEST(WebpReader, RefusesWhatItCannotHold) {
    const testing_support::TempDir dir;
    const Bytes file = lossless(40, 30, pattern(40, 30, true));
    Bytes cut(file.begin(), file.end() - 10), badSignature = file;
    badSignature[20] ^= 0xFF;  // VP8L's signature byte
    // The image's chunk cut, with every size saying so: lossless data then holds a code that
    // cannot be; lossy data waits for more.
    std::vector<Chunk> shortLossless = chunksOf(file), shortLossy = chunksOf(lossy(40, 30, pattern(40, 30, false)));
    shortLossless[0].payload.resize(shortLossless[0].payload.size() / 2);
    shortLossy[0].payload.resize(shortLossy[0].payload.size() / 2);
    // An animation's canvas is told by VP8X alone.
    const Bytes huge = riff(
        {vp8x(kAnimation, 65535, 65535), anim(), anmf(0, 0, 2, 2, chunksOf(lossless(2, 2, pattern(2, 2, false))))});
    const Bytes twoSizes = riff({vp8x(0, 41, 30), chunksOf(file)[0]});
    runtime::MemoryBudget small(1000000);
    const pictures::ReadLimits lifted{runtime::SizeGuard{true}, &small, nullptr};

    const struct {
        const char* what;
        Bytes file;
        std::string error;
        F fault;
        pictures::ReadLimits limits;
    } cases[] = {
        {"cut short",
         cut,
         "the file ends early: its header says " + std::to_string(file.size()) + " bytes, " +
             std::to_string(cut.size()) + " are there",
         F::cutShort,
         {}},
        {"a damaged bitstream", badSignature, "damaged WebP data: its bitstream cannot be decoded", F::damaged, {}},
        {"lossless data shorter than the image",
         riff(shortLossless),
         "damaged WebP data: its bitstream cannot be decoded",
         F::damaged,
         {}},
        {"lossy data shorter than the image",
         riff(shortLossy),
         "damaged WebP data: the image data ends before the image does",
         F::damaged,
         {}},
        {"a canvas other than the image's",
         twoSizes,
         "damaged WebP data: its bitstream cannot be decoded",
         F::damaged,
         {}},
        {"65535 x 65535 in a few bytes, under the size guard",
         huge,
         "12.9 GB from ",
         F::tooLarge,
         {runtime::SizeGuard{}}},
        {"65535 x 65535 beyond the run's memory", huge,
         "a WebP is decoded whole: it needs 17.2 GB of memory, more than the 1.0 MB a run may use", F::noMemory,
         lifted},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(dir.write("bad.webp", c.file), c.limits);
        EXPECT_EQ(d.error.substr(0, c.error.size()), c.error) << c.what << ": " << d.error;
        EXPECT_EQ(d.fault, c.fault) << c.what << ": " << d.error;
    }
}

TEST(WebpReader, HearsAnInterruption) {
    const testing_support::TempDir dir;
    std::atomic<bool> cancelled{false};
    runtime::Failure why;
    const auto image = pictures::openImage(dir.write("kinds.webp", lossless(4, 4, pattern(4, 4, false))), why,
                                           pictures::ReadLimits{runtime::SizeGuard{true}, nullptr, &cancelled});
    ASSERT_NE(image, nullptr) << why.detail;
    cancelled = true;
    Bytes row(12);
    EXPECT_FALSE(image->readRow(row.data()));
    EXPECT_EQ(image->failure().code, F::interrupted) << image->error();
}

}  // namespace
#endif

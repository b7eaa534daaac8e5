// WebP through libwebp. A WebP is one stream made from the whole picture, so the pair's rows are
// read into one buffer and imported as RGB, as cwebp imports a PPM, and encoded with the settings
// cwebp takes at the same quality: cwebp's file, byte for byte. The RGB is let go as soon as
// libwebp holds the picture (4:2:0, or ARGB when lossless); the most the two hold at once is
// taken from the run's memory budget first. libwebp's second thread (thread_level) changes no
// byte, and is used only when the run has more than one thread.
#if LRGB_HAVE_WEBP
#include "FormatWriters.h"
#include "SourceRows.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <webp/mux.h>

namespace pictures {

namespace {

constexpr std::uint64_t kPixel = 3;
// Rows are read in runs of about this size, cancellation looked at between them.
constexpr std::size_t kReadBytes = 4 * 1024 * 1024;

// What libwebp's encoder holds beside its picture, per pixel: peak resident memory less the
// picture, measured at method 4 on random bytes of 4 and 24 MP (96 MP for quality 100), the
// most any picture takes, with a tenth more. Lossy keeps a token for every coefficient it codes
// until the end, so more as the quality rises (a photograph: under 3 at 90, 5 at 100); lossless
// takes about the same at any effort (a photograph 23).
struct LossyEncoderBytes {
    int upToQuality;
    std::uint64_t perPixel;
};
constexpr LossyEncoderBytes kLossyEncoderBytes[] = {{50, 11}, {75, 13}, {90, 19}, {100, 30}};
constexpr std::uint64_t kLosslessEncoderBytes = 34;

// The most memory the writer and libwebp hold at once: the RGB and libwebp's copy while it
// imports, or libwebp's copy and its encoder's own while it encodes.
std::uint64_t memoryNeeded(const SourceImage& image, bool lossless, int quality) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    // 4:2:0 takes 1.5 bytes a pixel, rounded up to even sides; ARGB 4.
    const std::uint64_t evenPixels = (static_cast<std::uint64_t>(image.width) + 1) / 2 * 2 *
                                     ((static_cast<std::uint64_t>(image.height) + 1) / 2 * 2);
    const std::uint64_t picture = lossless ? pixels * 4 : evenPixels * 3 / 2;
    std::uint64_t perPixel = kLosslessEncoderBytes;
    if (!lossless)
        for (const LossyEncoderBytes& step : kLossyEncoderBytes)
            if (quality <= step.upToQuality) {
                perPixel = step.perPixel;
                break;
            }
    const std::uint64_t encoder = pixels * perPixel;
    return picture + std::max(pixels * kPixel, encoder);
}

// What libwebp's callbacks share, through the picture's custom_ptr (the writer) and user_data
// (the progress hook).
struct Encoding {
    writer::OutputFile& out;
    const std::atomic<bool>& cancelled;
    std::atomic<std::uint64_t>& bytesDone;
    std::uint64_t pixelBytes;
    std::atomic<int> percent{0};                // reported so far; libwebp's second thread reports too
    std::vector<std::uint8_t>* held = nullptr;  // where the file goes instead of `out`, when set

    std::uint64_t bytesAt(int p) const { return pixelBytes * static_cast<std::uint64_t>(p) / 100; }
    // bytesDone follows libwebp's percentage, to the whole image when it is done.
    void reached(int p) {
        int seen = percent.load();
        while (p > seen && !percent.compare_exchange_weak(seen, p)) {}
        if (p > seen) bytesDone.fetch_add(bytesAt(p) - bytesAt(seen), std::memory_order_relaxed);
    }
};

int writeBytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    Encoding& e = *static_cast<Encoding*>(picture->custom_ptr);
    if (e.held == nullptr) return e.out.write(data, size) ? 1 : 0;
    try {
        e.held->insert(e.held->end(), data, data + size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

// A profile goes in an ICCP chunk, which only the extended container (VP8X) has: libwebp's muxer
// rewrites the simple file the encoder made, held whole, into one.
bool writeWithProfile(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& profile,
                      writer::OutputFile& out, runtime::Failure& why) {
    const WebPData image{file.data(), file.size()}, icc{profile.data(), profile.size()};
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 0), WebPMuxDelete);
    WebPData assembled{};
    if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &icc, 0) != WEBP_MUX_OK ||
        WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        WebPDataClear(&assembled);
        why = {runtime::Fault::noMemory, "not enough memory for libwebp's muxer to add the ICC profile"};
        return false;
    }
    const bool written = out.write(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    if (!written) why = outputFailure(out);
    return written;
}

// Also libwebp's way to be stopped: a zero ends the encoding.
int reportProgress(int percent, const WebPPicture* picture) {
    Encoding& e = *static_cast<Encoding*>(picture->user_data);
    e.reached(std::clamp(percent, 0, 100));
    return e.cancelled.load() ? 0 : 1;
}

struct OwnedPicture {
    WebPPicture picture{};
    OwnedPicture() { WebPPictureInit(&picture); }
    ~OwnedPicture() { WebPPictureFree(&picture); }
    OwnedPicture(const OwnedPicture&) = delete;
    OwnedPicture& operator=(const OwnedPicture&) = delete;
};

runtime::Failure encoderFailure(WebPEncodingError code, const writer::OutputFile& out) {
    switch (code) {
    case VP8_ENC_ERROR_USER_ABORT: return runtime::Failure::interrupted();
    case VP8_ENC_ERROR_BAD_WRITE: return outputFailure(out);
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
        return {runtime::Fault::noMemory, "not enough memory for the WebP encoder"};
    // VP8 keeps every block's prediction modes in a first partition of at most 512 KiB: random
    // bytes of about 190 MP pass it at quality 100 (5.5 bits a macroblock).
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        return {runtime::Fault::tooLarge,
                "a lossy WebP cannot hold this picture at this quality: its blocks' "
                "modes pass the 512 KiB VP8 has for them (a lossless WebP has no such "
                "limit)"};
    case VP8_ENC_ERROR_FILE_TOO_BIG: return {runtime::Fault::tooLarge, "a WebP cannot pass 4 GiB"};
    default: return {runtime::Fault::io, "the WebP encoder failed (libwebp's error " + std::to_string(code) + ")"};
    }
}

}  // namespace

bool writeWebp(const WriteJob& job, runtime::Failure& why) {
    const SourceImage& image = job.image;
    if (image.width <= 0 || image.height <= 0 || image.width > WEBP_MAX_DIMENSION ||
        image.height > WEBP_MAX_DIMENSION) {
        why = {runtime::Fault::tooLarge, "a WebP cannot hold " + std::to_string(image.width) + " x " +
                                             std::to_string(image.height) + " pixels (at most " +
                                             std::to_string(WEBP_MAX_DIMENSION) +
                                             " a side: its header has 14 bits for each)"};
        return false;
    }
    const bool lossless = job.options.webpLossless;
    if (!inRange(layouts::kWebpQuality, job.options.webpQuality)) {
        why = {runtime::Fault::refused, "the WebP quality must be " + std::to_string(layouts::kWebpQuality.low) +
                                            " to " + std::to_string(layouts::kWebpQuality.high) + ", not " +
                                            std::to_string(job.options.webpQuality)};
        return false;
    }
    WebPConfig config;
    // cwebp's settings at this quality: the default preset, method 4.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(job.options.webpQuality))) {
        why = {runtime::Fault::io, "this libwebp does not match the one lrgb was built with"};
        return false;
    }
    config.lossless = lossless ? 1 : 0;
    config.exact = lossless ? 1 : 0;  // every pixel as it is (without alpha, lossy's are anyway)
    config.thread_level = job.workers.threads() > 1 ? 1 : 0;
    if (!WebPValidateConfig(&config)) {
        why = {runtime::Fault::io,
               "libwebp refuses the settings for quality " + std::to_string(job.options.webpQuality)};
        return false;
    }

    // No run to share with: the same ceiling for this writer alone.
    std::optional<runtime::MemoryBudget> alone;
    if (!job.memory) alone.emplace(runtime::MemoryBudget::defaultBytes());
    runtime::MemoryBudget& budget = job.memory ? *job.memory : *alone;
    runtime::MemoryBudget::Grant grant;
    // With a profile the file is held as the encoder makes it, beside the encoder: at most about
    // its pixel bytes (lossless noise), mostly far less. The muxer's copy comes once the picture
    // and the encoder are let go, and fits in what they held.
    const std::uint64_t fileBound =
        static_cast<std::uint64_t>(image.width) * kPixel * static_cast<std::uint64_t>(image.height);
    const std::uint64_t heldFile = job.options.iccProfile.empty() ? 0 : fileBound + job.options.iccProfile.size();
    if (!budget.take(memoryNeeded(image, lossless, job.options.webpQuality) + heldFile, &job.cancelled, grant, why)) {
        if (!why.is(runtime::Fault::interrupted)) why.detail = "a WebP is made from the whole picture: " + why.detail;
        return false;
    }

    SourceRows pixels;
    if (!pixels.open(image, why)) return false;
    const std::size_t rowBytes = pixels.rowBytes();
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(image.height);
    std::unique_ptr<std::uint8_t[]> rgb(new (std::nothrow) std::uint8_t[pixelBytes]);
    if (!rgb) {
        why = {runtime::Fault::noMemory, "not enough memory to hold the picture for the WebP encoder"};
        return false;
    }
    const auto rowsPerRead = static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(kReadBytes / rowBytes, 1, static_cast<std::uint64_t>(image.height)));
    for (std::int32_t row = 0; row < image.height; row += rowsPerRead) {
        if (job.cancelled.load()) {
            why = runtime::Failure::interrupted();
            return false;
        }
        const std::int32_t count = std::min(rowsPerRead, image.height - row);
        if (!pixels.readRows(row, count, rgb.get() + static_cast<std::uint64_t>(row) * rowBytes)) {
            why = {runtime::Fault::io, "cannot read " + image.pixelPath};
            return false;
        }
    }

    OwnedPicture owned;
    WebPPicture& picture = owned.picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.use_argb = lossless ? 1 : 0;  // as cwebp: lossy imports straight to 4:2:0
    if (!WebPPictureImportRGB(&picture, rgb.get(), static_cast<int>(rowBytes))) {
        why = {runtime::Fault::noMemory, "not enough memory for the WebP encoder's picture"};
        return false;
    }
    rgb.reset();

    Encoding encoding{job.out, job.cancelled, job.bytesDone, pixelBytes};
    std::vector<std::uint8_t> file;
    if (!job.options.iccProfile.empty()) encoding.held = &file;
    picture.writer = writeBytes;
    picture.custom_ptr = &encoding;
    picture.progress_hook = reportProgress;
    picture.user_data = &encoding;
    if (!WebPEncode(&config, &picture)) {
        why = job.cancelled.load() ? runtime::Failure::interrupted() : encoderFailure(picture.error_code, job.out);
        return false;
    }
    encoding.reached(100);
    if (encoding.held != nullptr) {
        WebPPictureFree(&picture);  // before the muxer's copy
        return writeWithProfile(file, job.options.iccProfile, job.out, why);
    }
    return job.out.ok();
}

}  // namespace pictures
#endif

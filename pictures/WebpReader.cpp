// WebP pictures for pack, through libwebp: lossy and lossless, with or without alpha (over the
// run's background), in the simple or the extended (VP8X) container, whose colour profile (ICCP)
// goes to the colour layer and whose metadata is ignored; decoded as dwebp decodes by default
// (fancy upsampling). Of an animation the first frame, as a browser draws it before any other: at
// its place on the canvas, the canvas around it transparent (the file's background colour is a
// hint browsers ignore), so the run's background.
//
// libwebp decodes a picture whole, from the file's bytes in memory: those bytes, what libwebp's
// demuxer notes of the chunks in them and the frame's pixels are held at once, taken from the run's
// budget as one grant once the size guard has passed the canvas, before any of them is read.
#include "FormatReaders.h"
#include "layouts/SampleRules.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#if LRGB_HAVE_WEBP && LRGB_HAVE_WEBPDEMUX
#include <webp/decode.h>
#include <webp/demux.h>
#endif

namespace pictures {

namespace {

#if LRGB_HAVE_WEBP && LRGB_HAVE_WEBPDEMUX

// What libwebp's demuxer allocates beside the file's bytes: a 32-byte record for each chunk (at
// least 8 bytes of the file) and a 96-byte one for each frame (at least 24), so at most 4 bytes
// for each byte of the file.
constexpr std::uint64_t kDemuxBytesPerByte = 4;
// Enough of the file for libwebp to tell the canvas: the RIFF header and the first chunk's
// header and fields (30 bytes for any kind).
constexpr std::size_t kHeadBytes = 64;
// The decoder is handed the frame's data this much more at a time, so that an interruption is
// heard between.
constexpr std::size_t kStepBytes = std::size_t{1} << 20;

struct DemuxDeleter {
    void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct DecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { WebPIDelete(decoder); }
};

class WebpReader final : public ImageReader {
public:
    // `riffBytes`: the file's length as its RIFF header gives it.
    WebpReader(std::unique_ptr<InputFile> file, std::uint64_t riffBytes) : file_(std::move(file)), bytes_(riffBytes) {
        kind_ = "WebP";
    }

    bool open(const ReadLimits& limits) {
        const std::optional<std::uint64_t> size = file_->size();
        limitBy(limits, size.value_or(0));
        if (!size || !file_->seek(0)) return fail(file_->shortRead());
        if (*size < bytes_) {
            return fail(runtime::Fault::cutShort, "the file ends early: its header says " + std::to_string(bytes_) +
                                                      " bytes, " + std::to_string(*size) + " are there");
        }
        std::uint8_t head[kHeadBytes];
        const std::size_t headBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, bytes_));
        if (file_->read(head, headBytes) != headBytes) return fail(file_->shortRead());
        WebPBitstreamFeatures features{};
        const VP8StatusCode status = WebPGetFeatures(head, headBytes, &features);
        if (status != VP8_STATUS_OK) return failStatus(status);
        if (features.width <= 0 || features.height <= 0)
            return fail(noPixels(static_cast<std::uint64_t>(std::max(features.width, 0)),
                                 static_cast<std::uint64_t>(std::max(features.height, 0))));
        width_ = features.width;
        height_ = features.height;
        if (!widthFitsAPair() || !guardAllows()) return false;

        // The canvas bounds any frame; 4 bytes a pixel, as RGBA, since only the demuxer tells
        // (from the chunks) whether the frame has alpha.
        const auto pixels = product(static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_));
        const auto rgba = pixels ? product(*pixels, 4) : std::nullopt;
        const auto held = product(bytes_, 1 + kDemuxBytesPerByte);
        if (!rgba || !held || !bufferSize(*rgba) || !bufferSize(bytes_) || *rgba > UINT64_MAX - *held) {
            return fail(runtime::Fault::tooLarge,
                        "a WebP is decoded whole, and this one is too large for this machine");
        }
        if (!takeMemory(*held + *rgba, "a WebP is decoded whole")) return false;
        data_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes_)]);
        if (!data_)
            return fail(runtime::Fault::noMemory, "a WebP is decoded whole, and there is not the memory for it");
        if (!file_->seek(0) || file_->read(data_.get(), static_cast<std::size_t>(bytes_)) != bytes_)
            return fail(file_->shortRead());
        return findFirstFrame();
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || next_ >= height_) return false;
        if (next_ == 0 && !decode()) return false;
        const layouts::Background& b = limits_.background;
        for (std::size_t x = 0; x < static_cast<std::size_t>(width_); ++x)
            for (int c = 0; c < 3; ++c) rgb[3 * x + c] = b[c];
        const auto y = static_cast<std::uint32_t>(next_);
        if (y >= top_ && y - top_ < frameHeight_) {
            const std::uint8_t* p = pixels_.get() + std::size_t{y - top_} * frameWidth_ * channels_;
            std::uint8_t* out = rgb + std::size_t{left_} * 3;
            if (channels_ == 3) {
                std::memcpy(out, p, std::size_t{frameWidth_} * 3);
            } else {
                for (std::uint32_t x = 0; x < frameWidth_; ++x, p += 4, out += 3) {
                    for (int c = 0; c < 3; ++c) out[c] = layouts::over(p[c], p[3], b[c]);
                }
            }
        }
        ++next_;
        return true;
    }

    // RGB, or RGBA where the frame has alpha or leaves some of the canvas transparent.
    std::optional<StoredLayout> storedLayout() const override {
        StoredLayout layout;
        layout.alpha = channels_ == 4 || !coversCanvas();
        return layout;
    }

    bool readStored(std::uint8_t* into) override {
        if (error_ || next_ >= height_) return false;
        if (next_ == 0 && !decode()) return false;
        const auto y = static_cast<std::uint32_t>(next_++);
        const std::size_t w = static_cast<std::size_t>(width_);
        if (coversCanvas() && channels_ == 3) {
            std::memcpy(into, pixels_.get() + std::size_t{y} * w * 3, w * 3);
            return true;
        }
        std::memset(into, 0, w * 4);
        if (y < top_ || y - top_ >= frameHeight_) return true;
        const std::uint8_t* p = pixels_.get() + std::size_t{y - top_} * frameWidth_ * channels_;
        std::uint8_t* out = into + std::size_t{left_} * 4;
        for (std::uint32_t x = 0; x < frameWidth_; ++x, p += channels_, out += 4) {
            std::memcpy(out, p, 3);
            out[3] = channels_ == 4 ? p[3] : 255;
        }
        return true;
    }

private:
    bool coversCanvas() const {
        return left_ == 0 && top_ == 0 && frameWidth_ == static_cast<std::uint32_t>(width_) &&
               frameHeight_ == static_cast<std::uint32_t>(height_);
    }

    // The extended container's ICCP chunk, where its flags say there is one.
    void readProfile() {
        if (!(WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG)) return;
        WebPChunkIterator chunk{};
        if (WebPDemuxGetChunk(demux_.get(), "ICCP", 1, &chunk) && chunk.chunk.size > 0) {
            colourTags_.profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        } else {
            colourTags_.damage = "its colour profile is damaged (its flags promise an ICCP chunk it lacks)";
        }
        WebPDemuxReleaseChunkIterator(&chunk);
    }

    bool failStatus(VP8StatusCode status) {
        switch (status) {
        case VP8_STATUS_OUT_OF_MEMORY: return fail(runtime::Fault::noMemory, "libwebp ran out of memory");
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return fail(runtime::Fault::unsupported, "a WebP of a kind libwebp cannot decode");
        case VP8_STATUS_USER_ABORT: return fail(runtime::Failure::interrupted());
        // The file holds every byte its header claims: what is missing is inside a chunk.
        case VP8_STATUS_NOT_ENOUGH_DATA:
        case VP8_STATUS_SUSPENDED:
            return fail(runtime::Fault::damaged, "damaged WebP data: the image data ends before the image does");
        default: return fail(runtime::Fault::damaged, "damaged WebP data: its bitstream cannot be decoded");
        }
    }

    // The chunks, as libwebp's demuxer reads them, and the first frame's place and data.
    bool findFirstFrame() {
        const WebPData data{data_.get(), static_cast<std::size_t>(bytes_)};
        demux_.reset(WebPDemux(&data));
        if (!demux_) return fail(runtime::Fault::damaged, "damaged WebP data: its chunks do not make a WebP image");
        if (WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH) != static_cast<std::uint32_t>(width_) ||
            WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT) != static_cast<std::uint32_t>(height_)) {
            return fail(runtime::Fault::damaged, "damaged WebP data: its canvas has two sizes");
        }
        const std::uint32_t frames = WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT);
        WebPIterator frame{};
        if (frames == 0 || !WebPDemuxGetFrame(demux_.get(), 1, &frame))
            return fail(runtime::Fault::damaged, "the WebP holds no image");
        const bool whole = frame.complete != 0;
        left_ = static_cast<std::uint32_t>(frame.x_offset), top_ = static_cast<std::uint32_t>(frame.y_offset);
        frameWidth_ = static_cast<std::uint32_t>(frame.width), frameHeight_ = static_cast<std::uint32_t>(frame.height);
        fragment_ = frame.fragment;
        WebPDemuxReleaseIterator(&frame);
        // Alpha where the file says it has some (VP8X's flag, VP8L's header), as the demuxer
        // reads it and browsers and Pillow draw it; libwebp's simple decoder, and so dwebp, take
        // an ALPH chunk VP8X's flags leave out, and VP8L's alpha whatever its header says.
        channels_ = frame.has_alpha ? 4 : 3;
        // The demuxer keeps each frame inside the canvas; checked again, as the rows rely on it.
        if (!whole || frame.x_offset < 0 || frame.y_offset < 0 || frameWidth_ == 0 || frameHeight_ == 0 ||
            left_ + std::uint64_t{frameWidth_} > static_cast<std::uint64_t>(width_) ||
            top_ + std::uint64_t{frameHeight_} > static_cast<std::uint64_t>(height_)) {
            return fail(runtime::Fault::damaged, "damaged WebP data: its first frame lies outside the canvas");
        }
        if (frames > 1) warning_ = firstOfImages(frames);
        readProfile();
        return true;
    }

    // The first frame, as RGB or (with alpha) RGBA, into memory already granted; the file's
    // bytes are let go after.
    bool decode() {
        const std::size_t stride = std::size_t{frameWidth_} * channels_, bytes = stride * frameHeight_;
        // Not zero-filled: the decoder writes every pixel before any is used.
        pixels_.reset(new (std::nothrow) std::uint8_t[bytes]);
        if (!pixels_)
            return fail(runtime::Fault::noMemory, "a WebP is decoded whole, and there is not the memory for it");
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config))
            return fail(runtime::Fault::io, "libwebp is not the version built against");
        config.output.colorspace = channels_ == 4 ? MODE_RGBA : MODE_RGB;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels_.get();
        config.output.u.RGBA.stride = static_cast<int>(stride);
        config.output.u.RGBA.size = bytes;
        const std::unique_ptr<WebPIDecoder, DecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
        if (!decoder) return fail(runtime::Fault::noMemory, "libwebp ran out of memory");
        VP8StatusCode status = VP8_STATUS_SUSPENDED;
        for (std::size_t given = 0; status == VP8_STATUS_SUSPENDED && given < fragment_.size;) {
            if (limits_.cancelled && limits_.cancelled->load(std::memory_order_relaxed))
                return fail(runtime::Failure::interrupted());
            given = std::min(fragment_.size, given + kStepBytes);
            status = WebPIUpdate(decoder.get(), fragment_.bytes, given);
        }
        if (status != VP8_STATUS_OK) return failStatus(status);
        demux_.reset();
        data_.reset();
        return true;
    }

    std::unique_ptr<InputFile> file_;
    std::uint64_t bytes_;
    std::unique_ptr<std::uint8_t[]> data_;  // the file's bytes, until the frame is decoded
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux_;
    WebPData fragment_{};  // the first frame's chunks, inside data_
    std::uint32_t left_ = 0, top_ = 0, frameWidth_ = 0, frameHeight_ = 0;
    unsigned channels_ = 4;                   // RGBA, or RGB for a frame without alpha
    std::unique_ptr<std::uint8_t[]> pixels_;  // the first frame
    std::int32_t next_ = 0;
};

#endif

}  // namespace

std::unique_ptr<ImageReader> openWebp(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                      const ReadLimits& limits, runtime::Failure& why) {
#if LRGB_HAVE_WEBP && LRGB_HAVE_WEBPDEMUX
    // RIFF's size counts the bytes after its first 8.
    const std::uint64_t riffBytes = 8 + (std::uint64_t{signature[4]} | std::uint64_t{signature[5]} << 8 |
                                         std::uint64_t{signature[6]} << 16 | std::uint64_t{signature[7]} << 24);
    return openAs<WebpReader>(why, limits, std::move(file), riffBytes);
#else
    (void)file;
    (void)signature;
    (void)limits;
    why = {runtime::Fault::unsupported,
           "a WebP image, which this build cannot read (it has no libwebp); make it a BMP or PPM first"};
    return nullptr;
#endif
}

}  // namespace pictures

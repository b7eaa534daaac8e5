// JPEG pictures for pack, through libjpeg (libjpeg-turbo on Debian): grey, YCbCr, RGB and CMYK
// (Adobe's inverted form included), baseline, progressive and arithmetic-coded, decoded as djpeg
// decodes them by default (the accurate integer IDCT, fancy upsampling), so the pair equals
// djpeg's output.
//
// Baseline rows decode as they are read, in a few MCU rows of memory. A progressive JPEG (or any
// JPEG of several scans) is held whole by libjpeg, as coefficients, before its first row: that
// memory comes from the run's MemoryBudget. A file that ends early or whose data libjpeg finds
// damaged is refused, not padded with grey. Unless the limits say not to, the EXIF orientation
// turns the picture upright (Orientation.h).
#include "FormatReaders.h"
#include "Orientation.h"
#include "layouts/SampleRules.h"

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#if LRGB_HAVE_JPEG
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>
#endif

namespace pictures {

namespace {

#if LRGB_HAVE_JPEG

constexpr std::size_t kInputBytes = 64 * 1024;
// Each scan is a pass over the components it holds, so a few bytes of valid but empty scans
// could keep a decoder busy for minutes: what bounds the time is the passes, counted in whole
// images (a scan of one component of three is a third). A sequential JPEG makes one,
// libjpeg's own progressive script about five, an optimising encoder's about as many; 30 leaves
// six times that, and refuses a file of one-bit scans of 18000 x 18000 after 11 s, where reading
// it all took 113. Every scan holds a component, so this bounds the scans too (120 at most).
constexpr int kMaxPasses = 30;
// What libjpeg may allocate beyond the coefficients: its row and MCU buffers, a few MB even at
// 65500 pixels a side.
constexpr long kLibjpegWorkingBytes = 64L << 20;
// EXIF belongs right after SOI (or after a JFIF APP0) and is at most 64 KiB long.
constexpr std::size_t kExifHeadBytes = 128 * 1024;

// Everything libjpeg's callbacks touch: plain data, since they leave by longjmp, which runs no
// destructors. The message is the reason for the last jump.
struct JpegFrame {
    jpeg_decompress_struct decoder;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    InputFile* file;
    const std::atomic<bool>* cancelled;
    JOCTET* input;
    runtime::Fault fault;
    int lastScan;        // the scan last counted
    int componentScans;  // each scan's components, summed: kMaxPasses whole images at most
    char message[JMSG_LENGTH_MAX + 128];
};

JpegFrame& frameOf(j_common_ptr common) { return *static_cast<JpegFrame*>(common->client_data); }

[[noreturn]] void onError(j_common_ptr common) {
    JpegFrame& frame = frameOf(common);
    char text[JMSG_LENGTH_MAX];
    common->err->format_message(common, text);
    std::snprintf(frame.message, sizeof frame.message, "damaged or unsupported JPEG data: %s", text);
    frame.fault = common->err->msg_code == JERR_OUT_OF_MEMORY ? runtime::Fault::noMemory : runtime::Fault::damaged;
    std::longjmp(frame.jump, 1);
}

// libjpeg warns (level -1) and goes on, inventing grey, where data is missing or corrupt: here
// that is damage. Warnings that leave the pixels as the file holds them are let through.
void onMessage(j_common_ptr common, int level) {
    if (level >= 0) return;  // traces
    switch (common->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:  // bytes skipped between segments, as some cameras leave
    case JWRN_JFIF_MAJOR:
    case JWRN_BOGUS_ICC:
    case JWRN_ADOBE_XFORM: return;
    default: onError(common);
    }
}

// Called through every pass, above all while a progressive JPEG's scans are taken in whole.
void onProgress(j_common_ptr common) {
    JpegFrame& frame = frameOf(common);
    if (frame.cancelled && frame.cancelled->load(std::memory_order_relaxed)) {
        std::snprintf(frame.message, sizeof frame.message, "interrupted");
        frame.fault = runtime::Fault::interrupted;
        std::longjmp(frame.jump, 1);
    }
    const auto decoder = reinterpret_cast<j_decompress_ptr>(common);
    if (decoder->input_scan_number > frame.lastScan) {
        frame.lastScan = decoder->input_scan_number;
        frame.componentScans += decoder->comps_in_scan;
        if (frame.componentScans > kMaxPasses * decoder->num_components) {
            std::snprintf(frame.message, sizeof frame.message,
                          "damaged JPEG data: its scans pass over the image more than %d times, far more than any "
                          "encoder makes",
                          kMaxPasses);
            frame.fault = runtime::Fault::damaged;
            std::longjmp(frame.jump, 1);
        }
    }
}

void startSource(j_decompress_ptr) {}
void endSource(j_decompress_ptr) {}

// Never suspends: the end of the file, wherever libjpeg still wants bytes, is the file cut short.
boolean fillSource(j_decompress_ptr decoder) {
    JpegFrame& frame = frameOf(reinterpret_cast<j_common_ptr>(decoder));
    const std::size_t got = frame.file->read(frame.input, kInputBytes);
    if (got == 0) {
        {
            // Gone before the jump, which runs no destructor.
            const runtime::Failure why = frame.file->shortRead();
            std::snprintf(frame.message, sizeof frame.message, "%s", why.detail.c_str());
            frame.fault = why.code;
        }
        std::longjmp(frame.jump, 1);
    }
    decoder->src->next_input_byte = frame.input;
    decoder->src->bytes_in_buffer = got;
    return TRUE;
}

void skipSource(j_decompress_ptr decoder, long count) {
    if (count <= 0) return;
    auto left = static_cast<unsigned long>(count);
    while (left > decoder->src->bytes_in_buffer) {
        left -= static_cast<unsigned long>(decoder->src->bytes_in_buffer);
        fillSource(decoder);
    }
    decoder->src->next_input_byte += left;
    decoder->src->bytes_in_buffer -= left;
}

// Each call into libjpeg goes through a member that sets the jump point first and holds nothing
// that needs destroying.
class JpegReader final : public ImageReader {
public:
    explicit JpegReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) {
        kind_ = "JPEG";
        frame_.file = file_.get();
        frame_.decoder.err = jpeg_std_error(&frame_.errors);
        frame_.errors.error_exit = onError;
        frame_.errors.emit_message = onMessage;
        frame_.decoder.client_data = &frame_;
        frame_.source.init_source = startSource;
        frame_.source.fill_input_buffer = fillSource;
        frame_.source.skip_input_data = skipSource;
        frame_.source.resync_to_restart = jpeg_resync_to_restart;
        frame_.source.term_source = endSource;
        frame_.progress.progress_monitor = onProgress;
    }
    // Safe before jpeg_create_decompress too: the frame starts zeroed, with no memory manager.
    ~JpegReader() override { jpeg_destroy_decompress(&frame_.decoder); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    int orientation() const { return orientation_; }

    // Reads the header from the file's first byte (a pipe has been kept in a file, so it seeks).
    bool open(const ReadLimits& limits) {
        const std::optional<std::uint64_t> size = file_->size();
        limitBy(limits, size.value_or(0));
        frame_.cancelled = limits.cancelled;
        if (!size || !file_->seek(0)) return fail(file_->shortRead());
        std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(*size, kExifHeadBytes)));
        if (file_->read(head.data(), head.size()) != head.size()) return fail(file_->shortRead());
        orientation_ = layouts::exifOrientation(head.data(), head.size()).value_or(1);
        if (!file_->seek(0)) return fail(file_->shortRead());
        input_.resize(kInputBytes);
        frame_.input = input_.data();

        if (!readHeader()) return false;
        const jpeg_decompress_struct& d = frame_.decoder;
        width_ = static_cast<std::int32_t>(d.image_width);
        height_ = static_cast<std::int32_t>(d.image_height);
        if (!widthFitsAPair() || !guardAllows()) return false;
        const bool known =
            (d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1) ||
            ((d.jpeg_color_space == JCS_YCbCr || d.jpeg_color_space == JCS_RGB) && d.num_components == 3) ||
            ((d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) && d.num_components == 4);
        if (!known) {
            return fail(runtime::Fault::damaged,
                        "a JPEG of " + std::to_string(d.num_components) +
                            " components in a colour space other than grey, YCbCr, RGB or CMYK");
        }
        cmyk_ = d.num_components == 4;
        // Adobe's CMYK stores 255 minus each ink; other CMYK JPEGs store the ink.
        inverted_ = cmyk_ && d.saw_Adobe_marker;
        if (cmyk_) inks_.resize(static_cast<std::size_t>(width_) * 4);
        if (jpeg_has_multiple_scans(&frame_.decoder)) return takeCoefficientMemory();
        return true;
    }

    // Colour JPEGs as libjpeg makes them RGB, or CMYK's inks as stored.
    std::optional<StoredLayout> storedLayout() const override {
        StoredLayout layout;
        layout.cmyk = cmyk_;
        layout.inverted = inverted_;
        layout.grey = frame_.decoder.jpeg_color_space == JCS_GRAYSCALE;
        return layout;
    }

    bool readStored(std::uint8_t* into) override {
        if (error_ || next_ >= height_) return false;
        if (next_ == 0 && !start()) return false;
        if (!readScanline(into)) return false;
        return ++next_ < height_ || finish();
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || next_ >= height_) return false;
        if (next_ == 0 && !start()) return false;
        if (!readScanline(cmyk_ ? inks_.data() : rgb)) return false;
        if (cmyk_) {
            // ink and black as amounts of ink, each channel is (255 - ink) over (255 - black).
            const std::uint8_t* p = inks_.data();
            const std::uint32_t flip = inverted_ ? 0 : 255;
            for (std::int32_t x = 0; x < width_; ++x, p += 4, rgb += 3) {
                const std::uint32_t white = p[3] ^ flip;
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::overBlack(p[c] ^ flip, white);
            }
        }
        if (++next_ == height_ && !finish()) return false;
        return true;
    }

private:
    // libjpeg's coefficient buffer for a JPEG of several scans: every component's blocks, its
    // sampling factors' multiples of them, at 64 16-bit coefficients a block.
    bool takeCoefficientMemory() {
        const jpeg_decompress_struct& d = frame_.decoder;
        std::uint64_t bytes = 0;
        for (int i = 0; i < d.num_components; ++i) {
            const jpeg_component_info& c = d.comp_info[i];
            const auto roundUp = [](std::uint64_t n, std::uint64_t step) { return (n + step - 1) / step * step; };
            // Dimensions are below 65536, so this stays far inside 64 bits.
            bytes += roundUp(c.width_in_blocks, static_cast<std::uint64_t>(c.h_samp_factor)) *
                     roundUp(c.height_in_blocks, static_cast<std::uint64_t>(c.v_samp_factor)) * sizeof(JBLOCK);
        }
        if (bytes > std::numeric_limits<std::size_t>::max()) {
            return fail(runtime::Fault::tooLarge,
                        "a progressive JPEG is held whole while read, and this one is too large for this machine");
        }
        if (!takeMemory(bytes, "a progressive JPEG is held whole while read")) return false;
        // libjpeg keeps to what was granted, so a file it sizes otherwise fails instead of taking more.
        frame_.decoder.mem->max_memory_to_use = static_cast<long>(bytes) + kLibjpegWorkingBytes;
        return true;
    }

    bool readHeader() {
        if (setjmp(frame_.jump)) return fail(frame_.fault, frame_.message);
        jpeg_create_decompress(&frame_.decoder);
        frame_.decoder.src = &frame_.source;
        frame_.decoder.progress = &frame_.progress;
        // APP2 holds the ICC profile, in chunks that libjpeg joins in their numbered order.
        jpeg_save_markers(&frame_.decoder, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&frame_.decoder, TRUE);
        readProfile();
        // djpeg's defaults, named so that a change of the library's cannot move the pixels.
        frame_.decoder.dct_method = JDCT_ISLOW;
        frame_.decoder.do_fancy_upsampling = TRUE;
        frame_.decoder.out_color_space = frame_.decoder.num_components == 4 ? JCS_CMYK : JCS_RGB;
        return true;
    }
    // Within readHeader's jump point. libjpeg refuses (with a warning it only reports) chunks
    // that are missing, repeated or out of count: the profile is then damaged.
    void readProfile() {
        JOCTET* data = nullptr;
        unsigned int length = 0;
        if (jpeg_read_icc_profile(&frame_.decoder, &data, &length) && data) {
            colourTags_.profile.assign(data, data + length);
            std::free(data);
            return;
        }
        std::free(data);
        static constexpr char kIccMark[] = "ICC_PROFILE";  // and its zero byte
        for (jpeg_saved_marker_ptr m = frame_.decoder.marker_list; m; m = m->next) {
            if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof kIccMark &&
                std::memcmp(m->data, kIccMark, sizeof kIccMark) == 0) {
                colourTags_.damage = "its colour profile is damaged (its chunks do not make one whole)";
                return;
            }
        }
    }
    bool start() {
        if (setjmp(frame_.jump)) return fail(frame_.fault, frame_.message);
        jpeg_start_decompress(&frame_.decoder);
        if (frame_.decoder.output_components != (cmyk_ ? 4 : 3) ||
            frame_.decoder.output_width != static_cast<JDIMENSION>(width_)) {
            return fail(runtime::Fault::damaged, "libjpeg gave an unexpected layout of samples");
        }
        // The scans are all in by now. libjpeg takes a file that ends, EOI and all, before some
        // component had any scan and leaves that component grey; later scans may be left out.
        if (frame_.decoder.progressive_mode) {
            for (int c = 0; c < frame_.decoder.num_components; ++c) {
                if (frame_.decoder.coef_bits[c][0] < 0) {
                    return fail(runtime::Fault::cutShort,
                                "the file ends early: its scans end before every component has one");
                }
            }
        }
        return true;
    }
    bool readScanline(std::uint8_t* into) {
        if (setjmp(frame_.jump)) return fail(frame_.fault, frame_.message);
        JSAMPROW rows[1] = {into};
        if (jpeg_read_scanlines(&frame_.decoder, rows, 1) != 1)
            return fail(runtime::Fault::cutShort, "the file ends early");
        return true;
    }
    // Reads on to the end of the image, so that a file cut short after its last row is refused too.
    // Scans after the last row are read here, each one watched as those before the first are.
    bool finish() {
        if (setjmp(frame_.jump)) return fail(frame_.fault, frame_.message);
        while (jpeg_consume_input(&frame_.decoder) != JPEG_REACHED_EOI)
            onProgress(reinterpret_cast<j_common_ptr>(&frame_.decoder));
        jpeg_finish_decompress(&frame_.decoder);
        return true;
    }

    std::unique_ptr<InputFile> file_;
    JpegFrame frame_{};
    std::vector<JOCTET> input_;
    std::vector<std::uint8_t> inks_;
    bool cmyk_ = false, inverted_ = false;
    int orientation_ = 1;
    std::int32_t next_ = 0;
};

#endif

}  // namespace

std::unique_ptr<ImageReader> openJpeg(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                      runtime::Failure& why) {
#if LRGB_HAVE_JPEG
    return openUpright<JpegReader>(why, limits, std::move(file));
#else
    (void)file;
    (void)limits;
    why = {runtime::Fault::unsupported,
           "a JPEG image, which this build cannot read (it has no libjpeg); make it a BMP or PPM first"};
    return nullptr;
#endif
}

}  // namespace pictures

/*
 * Encodes blue, green, red rows as PPM, BMP or PNG into an OutputFile owned by the caller, which
 * must outlive the writer. makeWriter picks the class, whose constructor already writes the
 * header; the caller then passes exactly height rows to writeRow, top first, and calls finish
 * once. Constructors cannot return a failure, so an error there shows up in the result of the next
 * writeRow or finish, with the reason in error().
 */
#include "ImageWriters.h"

#include "reader/SwapRedBlue.h"
#include "tools/common/BmpFormat.h"

#if LRGB_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cctype>
#include <csetjmp>

namespace lrgb {

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

class PpmWriter final : public ImageWriter {
public:
    PpmWriter(files::OutputFile& out, std::int32_t width, std::int32_t height) : out_(out), width_(width) {
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        out_.write(header.data(), header.size());
    }
    bool writeRow(std::uint8_t* bgr) override {
        // PPM stores red first, so the row is swapped in place, which the writeRow contract
        // allows. The caller must not reuse the row as blue, green, red afterwards.
        swapRedBlue_(bgr, static_cast<std::size_t>(width_));
        return out_.write(bgr, static_cast<std::size_t>(width_) * 3);
    }
    bool finish() override { return out_.ok(); }
    std::string error() const override { return out_.error(); }

private:
    files::OutputFile& out_;
    std::int32_t width_;
    reader::SwapKernel swapRedBlue_ = reader::bestSwapKernel();
};

// BMP stores pixels as blue, green, red, so rows go out unchanged. Each row is padded to a
// multiple of four bytes: a width of 5 gives 15 bytes and 1 of padding, a width of 4 gives 12 and
// none.
class BmpWriter final : public ImageWriter {
public:
    BmpWriter(files::OutputFile& out, std::int32_t width, const std::array<std::uint8_t, bmp::kHeaderBytes>& header)
        : out_(out), rowBytes_(static_cast<std::size_t>(width) * 3),
          padding_(static_cast<std::size_t>(bmp::rowStride(static_cast<std::uint32_t>(width))) - rowBytes_) {
        out_.write(header.data(), header.size());
    }
    bool writeRow(std::uint8_t* bgr) override {
        // Three zeros are enough, the most a row can need to reach a multiple of four.
        static constexpr std::uint8_t zeros[3] = {0, 0, 0};
        return out_.write(bgr, rowBytes_) && out_.write(zeros, padding_);
    }
    bool finish() override { return out_.ok(); }
    std::string error() const override { return out_.error(); }

private:
    files::OutputFile& out_;
    // rowBytes_ must stay declared before padding_: members are initialised in declaration order,
    // and padding_ is computed from rowBytes_.
    std::size_t rowBytes_, padding_;
};

#if LRGB_HAVE_PNG
// libpng reports errors by longjmp: every call into it sits in a function that sets the jump
// point first and holds no object with a destructor.
class PngWriter final : public ImageWriter {
public:
    PngWriter(files::OutputFile& out, std::int32_t width, std::int32_t height, int level) : out_(out) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngWriter::onError, &PngWriter::onWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            // With error_ set, writeRow and finish return before they touch png_, which may be
            // null here.
            error_ = "cannot start the PNG encoder: out of memory";
            return;
        }
        begin(static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), level);
    }
    // libpng accepts null pointers here, so this also covers a constructor that gave up early.
    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    bool writeRow(std::uint8_t* bgr) override {
        if (!error_.empty()) return false;
        // A libpng error inside png_write_row lands here a second time with a nonzero value. The
        // jump point must be set anew in each function, since one left by a function that has
        // returned is no longer valid.
        if (setjmp(png_jmpbuf(png_))) return false;
        png_write_row(png_, bgr);
        return error_.empty() && out_.ok();
    }
    bool finish() override {
        if (!error_.empty()) return false;
        if (setjmp(png_jmpbuf(png_))) return false;
        // Writes the closing chunks, so a file without this call is not a complete PNG.
        png_write_end(png_, nullptr);
        return error_.empty() && out_.ok();
    }
    // The file's own error comes first because it says more than the "write failed" that onWrite
    // hands to libpng.
    std::string error() const override { return !out_.ok() ? out_.error() : error_; }

private:
    // Sets up the encoder and writes the header chunks. Level 0 uses no filter, levels 1 to 3 the
    // SUB filter, and from 4 up libpng's own choice stands. These settings have to be in place
    // before the first row.
    void begin(png_uint_32 width, png_uint_32 height, int level) {
        if (setjmp(png_jmpbuf(png_))) return;
        png_set_write_fn(png_, this, &PngWriter::onWrite, nullptr);
        // libpng stops at a million pixels a side unless told otherwise; scans are larger.
        png_set_user_limits(png_, 0x7fffffff, 0x7fffffff);
        png_set_IHDR(png_, info_, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png_, level);
        // Fast levels get one cheap filter; adaptive filtering costs more than it saves there.
        if (level <= 3) png_set_filter(png_, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : PNG_FILTER_SUB);
        png_write_info(png_, info_);
        // The header declares RGB; this makes libpng swap each row as it encodes it, in its own
        // buffer, so the caller's row stays as it was.
        png_set_bgr(png_);
    }
    static void onWrite(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngWriter*>(png_get_io_ptr(png));
        // png_error does not return: it goes through onError to the jump point of the function
        // that called libpng.
        if (!self->out_.write(data, length)) png_error(png, "write failed");
    }
    static void onError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngWriter*>(png_get_error_ptr(png));
        // The first reason is kept. The temporary strings are gone by the end of this statement,
        // before the jump below, which would skip their destructors.
        if (self->error_.empty()) self->error_ = std::string("PNG encoder: ") + message;
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}

    files::OutputFile& out_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::string error_;
};

#endif

}  // namespace

std::optional<ImageFormat> formatNamed(const std::string& name) {
    const std::string n = lower(name);
    if (n == "png") return ImageFormat::png;
    if (n == "bmp") return ImageFormat::bmp;
    if (n == "ppm") return ImageFormat::ppm;
    return std::nullopt;
}

std::optional<ImageFormat> formatOfPath(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    // A dot before the last slash belongs to a folder: in "scans.v2/photo" the dot is at 5 and the
    // slash at 8, so there is no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return formatNamed(path.substr(dot + 1));
}

const char* extensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::ppm: return "ppm";
    }
    return "";
}

std::unique_ptr<ImageWriter> makeWriter(ImageFormat format, files::OutputFile& out, std::int32_t width,
                                        std::int32_t height, const WriterOptions& options, std::string& why) {
    // Checked before any writer is built, since the writers cast the sizes to unsigned types,
    // where a negative one would become huge.
    if (width <= 0 || height <= 0) {
        why = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " cannot be written";
        return nullptr;
    }
    switch (format) {
    case ImageFormat::ppm: return std::make_unique<PpmWriter>(out, width, height);
    case ImageFormat::bmp: {
        // Empty when the image is too large for BMP's size fields; tested before BmpWriter is
        // made, so nothing has been written yet.
        const auto header = bmp::header(width, height);
        if (!header) {
            why = "a BMP cannot hold " + std::to_string(width) + " x " + std::to_string(height) +
                  " pixels (over 4 GiB); choose png or ppm";
            return nullptr;
        }
        return std::make_unique<BmpWriter>(out, width, *header);
    }
    case ImageFormat::png:
#if LRGB_HAVE_PNG
        return std::make_unique<PngWriter>(out, width, height, options.pngLevel);
#else
        (void)options;
        why = "this lrgb was built without libpng; choose bmp or ppm";
        return nullptr;
#endif
    }
    return nullptr;
}

}  // namespace lrgb

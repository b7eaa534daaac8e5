#include "FormatReaders.h"
#include "layouts/SampleRules.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace pictures {

namespace {

// Header: "Pn", then width, height and (but for bitmaps) maxval as decimal numbers, separated by
// whitespace and "#" comments running to the end of the line. In the binary kinds exactly one
// whitespace byte ends the header; samples wider than a byte (maxval over 255) are two bytes,
// most significant first. In bitmaps 1 is black.
class NetpbmReader final : public ImageReader {
public:
    NetpbmReader(std::unique_ptr<InputFile> file, char type) : file_(std::move(file)), type_(type) {
        // P1 and P4 are bitmaps, P2 and P5 grey, P3 and P6 colour: plain (text) and binary.
        static constexpr const char* kKinds[] = {"PBM", "PGM", "PPM"};
        const int kind = (type - '1') % 3;
        kind_ = kKinds[kind];
        channels_ = kind == 2 ? 3 : 1;
    }

    // Reads the header after the two magic bytes.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        bitmap_ = type_ == '1' || type_ == '4';
        plain_ = type_ <= '3';
        std::uint64_t w = 0, h = 0, maxval = 1;
        if (!number(w, "width") || !number(h, "height") || (!bitmap_ && !number(maxval, "maxval"))) return false;
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        if (w == 0 || h == 0) return fail(runtime::Fault::damaged, "the image has no pixels (" + size + ")");
        if (w > INT32_MAX || h > INT32_MAX)
            return fail(runtime::Fault::tooLarge, "the image is too large for a pair (" + size + ")");
        if (maxval == 0 || maxval > 65535) {
            return fail(runtime::Fault::damaged, "the maxval " + std::to_string(maxval) + " is outside 1 to 65535");
        }
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        maxval_ = static_cast<std::uint32_t>(maxval);
        if (!plain_ && terminator_ == EOF)
            return fail(runtime::Fault::cutShort, "the file ends early, after the header");
        if (!plain_ && !std::isspace(terminator_))
            return fail(runtime::Fault::damaged, "no whitespace between the header and the pixels");
        if (!widthFitsAPair()) return false;
        const auto samples = bufferSize(product(w, channels_));
        const auto rowBytes = bufferSize(bitmap_ ? (w + 7) / 8 : product(w * channels_, maxval_ > 255 ? 2 : 1));
        if (!samples || !rowBytes) return fail(runtime::Fault::tooLarge, "a row is too large for this machine");
        if (!plain_) {
            const runtime::Failure missing = shortfall(*file_, offset_, product(*rowBytes, h));
            if (missing) return fail(missing);
            // Every pixel's bytes are in the file, so the pair's size is certain.
            if (file_->size()) assured_ = w * 3 * h;
        } else if (const auto size = file_->size()) {
            // A plain sample takes a digit and a separator at least (bitmaps: a digit), so a
            // small file cannot claim a huge row; checked before the row buffer is made.
            const auto least = product(*samples, bitmap_ ? h : 2 * h);
            if (!least || *size < offset_ || *size - offset_ < *least - 1) {
                return fail(runtime::Fault::cutShort,
                            "the file ends early: its pixels need at least " +
                                (least ? std::to_string(*least - 1) : std::string("2^64")) + " bytes, " +
                                std::to_string(*size > offset_ ? *size - offset_ : 0) + " are there");
            }
        }
        if (!guardAllows()) return false;
        if (!bitmap_) {
            toEight_.resize(maxval_ + 1);
            for (std::uint32_t v = 0; v <= maxval_; ++v) toEight_[v] = layouts::scaledSample(v, maxval_);
        }
        if (!plain_) raw_.resize(*rowBytes);
        values_.resize(*samples);
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        if (!plain_ && maxval_ == 255 && channels_ == 3) {
            // The common case, bytes as they are.
            if (file_->read(rgb, raw_.size()) != raw_.size()) return fail(file_->shortRead());
            ++row_;
            return true;
        }
        if (!(plain_ ? readPlainRow() : readBinaryRow())) return false;
        const std::size_t w = static_cast<std::size_t>(width_);
        if (bitmap_) {
            for (std::size_t x = 0; x < w; ++x) std::memset(rgb + 3 * x, values_[x] ? 0 : 255, 3);
        } else {
            for (std::size_t i = 0; i < values_.size(); ++i) {
                if (values_[i] > maxval_)
                    return fail(runtime::Fault::damaged, "a sample exceeds the maxval " + std::to_string(maxval_));
            }
            if (channels_ == 3) {
                for (std::size_t i = 0; i < values_.size(); ++i) rgb[i] = toEight_[values_[i]];
            } else {
                for (std::size_t x = 0; x < w; ++x) std::memset(rgb + 3 * x, toEight_[values_[x]], 3);
            }
        }
        ++row_;
        return true;
    }

private:
    int next() {
        const int c = file_->getc();
        if (c != EOF) ++offset_;
        return c;
    }
    // Skips whitespace and comments; returns the first other byte, or EOF.
    int skipToToken() {
        for (int c = next();; c = next()) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF) c = next();
            }
            if (c == EOF || !std::isspace(c)) return c;
        }
    }
    bool number(std::uint64_t& value, const char* what) {
        int c = skipToToken();
        if (c < '0' || c > '9') return fail(runtime::Fault::damaged, std::string("the header has no ") + what);
        value = 0;
        for (; c >= '0' && c <= '9'; c = next()) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 0xFFFFFFFFu)
                return fail(runtime::Fault::tooLarge, std::string("the ") + what + " is too large");
        }
        terminator_ = c;
        if (c != EOF && !std::isspace(c) && c != '#')
            return fail(runtime::Fault::damaged, std::string("the ") + what + " is not a number");
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = next();
            terminator_ = c;
        }
        return true;
    }
    bool readPlainRow() {
        for (std::uint16_t& v : values_) {
            const int c = skipToToken();
            if (c == EOF) return fail(runtime::Fault::cutShort, "the file ends early");
            if (bitmap_) {
                // Bitmap digits need no separators: "0110" is four pixels.
                if (c != '0' && c != '1') return fail(runtime::Fault::damaged, "a pixel is not 0 or 1");
                v = static_cast<std::uint16_t>(c - '0');
                continue;
            }
            if (c < '0' || c > '9') return fail(runtime::Fault::damaged, "a sample is not a number");
            std::uint64_t value = static_cast<unsigned>(c - '0');
            int d = next();
            for (; d >= '0' && d <= '9'; d = next()) {
                value = value * 10 + static_cast<unsigned>(d - '0');
                if (value > 65535)
                    return fail(runtime::Fault::damaged, "a sample exceeds the maxval " + std::to_string(maxval_));
            }
            if (d != EOF && !std::isspace(d)) return fail(runtime::Fault::damaged, "a sample is not a number");
            v = static_cast<std::uint16_t>(value);
        }
        return true;
    }
    bool readBinaryRow() {
        if (file_->read(raw_.data(), raw_.size()) != raw_.size()) return fail(file_->shortRead());
        if (bitmap_) {
            for (std::size_t x = 0; x < values_.size(); ++x) values_[x] = (raw_[x / 8] >> (7 - x % 8)) & 1;
        } else if (maxval_ > 255) {
            for (std::size_t i = 0; i < values_.size(); ++i) {
                values_[i] = static_cast<std::uint16_t>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
            }
        } else {
            for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = raw_[i];
        }
        return true;
    }

    std::unique_ptr<InputFile> file_;
    char type_;
    bool bitmap_ = false, plain_ = false;
    std::size_t channels_ = 3;
    std::uint32_t maxval_ = 1;
    int terminator_ = EOF;
    std::uint64_t offset_ = 2;
    std::int32_t row_ = 0;
    std::vector<std::uint8_t> toEight_, raw_;
    std::vector<std::uint16_t> values_;
};

}  // namespace

// "P1" to "P6".
std::unique_ptr<ImageReader> openNetpbm(std::unique_ptr<InputFile> file, const std::uint8_t* signature,
                                        const ReadLimits& limits, runtime::Failure& why) {
    // The signature takes the whitespace after "P6" too; the header is read from just after "P6".
    if (!file->seek(2)) {
        why = file->shortRead();
        return nullptr;
    }
    return openAs<NetpbmReader>(why, limits, std::move(file), static_cast<char>(signature[1]));
}

}  // namespace pictures

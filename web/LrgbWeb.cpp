// The page's way into the reader and the tools' writers: what lrgb info says of a pair, the
// pixels for the view, the bytes of a saved PNG, BMP or PPM, and a picture made into a pair.
// The page's worker mounts the dropped files (WORKERFS reads them in slices) and calls these;
// so do its deflaters, each with a copy of this module, for the segments of a PNG.
// Byte buffers go out as views into the module's memory, valid until the next call.
#include "layouts/Adler32.h"
#include "layouts/BmpFormat.h"
#include "layouts/OutputFormats.h"
#include "layouts/PngContainer.h"
#include "layouts/PngFilters.h"
#include "layouts/PpmFormat.h"
#include "layouts/SampleRules.h"
#include "reader/PairInspection.h"
#include "reader/PixelRows.h"
#include "reader/SwapRedBlue.h"
#include "engine/PairReport.h"
#include "writer/PairWriter.h"

#include <emscripten/bind.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using emscripten::typed_memory_view;
using emscripten::val;

val bytesOf(const std::vector<std::uint8_t>& bytes) { return val(typed_memory_view(bytes.size(), bytes.data())); }

// The page's own way on from a picture named as a pair: its button beside each picture.
std::string inspect(const std::string& path) {
    reader::PairInspection pair = reader::inspectPair(path);
    pair.offerPacking("the page's Make pair makes a pair from a picture");
    return engine::toJson(pair);
}

// "PNG", "JPEG", ... from the file's first bytes, or "".
std::string pictureFormat(const std::string& path) {
    unsigned char head[16] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const char* kind = reader::pictureFormatOf(head, got);
    return kind ? kind : "";
}

// The most this layer holds of one row at once: the module's memory tops out at 2 GiB, and a
// browser tab's well before that.
constexpr std::uint64_t kMostHeld = 64ull << 20;

// Unusable images (no rows) are refused by the page before any of these is made, from the
// inspection's verdict.
class Pixels {
public:
    Pixels(const std::string& path, std::int32_t width, std::int32_t height)
        : rows_(path.c_str(), width, height), width_(width), height_(height) {}
    bool usable() const { return static_cast<bool>(rows_); }

    // The view at screen resolution: outWidth x outHeight RGBA pixels, pixel (i, j) showing the
    // image's pixel under its centre, (x0 + (i + 0.5) * scale, y0 + (j + 0.5) * scale); outside
    // the image it is transparent. Only the columns shown are read from each row shown.
    val view(double x0, double y0, double scale, int outWidth, int outHeight) {
        rgba_.assign(
            static_cast<std::size_t>(std::max(outWidth, 0)) * static_cast<std::size_t>(std::max(outHeight, 0)) * 4, 0);
        if (!rows_ || outWidth <= 0 || outHeight <= 0 || !(scale > 0)) return bytesOf(rgba_);
        columns_.assign(static_cast<std::size_t>(outWidth), -1);
        std::int64_t first = width_, last = -1;
        for (int i = 0; i < outWidth; ++i) {
            const double x = std::floor(x0 + (i + 0.5) * scale);
            if (x >= 0 && x < width_) {
                columns_[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(x);
                first = std::min<std::int64_t>(first, static_cast<std::int64_t>(x));
                last = std::max<std::int64_t>(last, static_cast<std::int64_t>(x));
            }
        }
        if (last < first) return bytesOf(rgba_);
        // A span too wide to hold (a row of up to 2 GiB) is read a shown pixel at a time.
        if (static_cast<std::uint64_t>(last - first + 1) * 3 > kMostHeld)
            return sparseView(y0, scale, outWidth, outHeight);
        span_.resize(static_cast<std::size_t>(last - first + 1) * 3);
        std::int64_t heldRow = -1;
        for (int j = 0; j < outHeight; ++j) {
            const double y = std::floor(y0 + (j + 0.5) * scale);
            if (y < 0 || y >= height_) continue;
            const auto row = static_cast<std::int64_t>(y);
            if (row != heldRow) {
                const std::uint64_t at = (static_cast<std::uint64_t>(row) * width_ + first) * 3;
                if (!rows_.readBytes(at, span_.size(), span_.data())) continue;
                heldRow = row;
            }
            std::uint8_t* out = rgba_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(outWidth) * 4;
            for (int i = 0; i < outWidth; ++i, out += 4) {
                const std::int64_t x = columns_[static_cast<std::size_t>(i)];
                if (x < 0) continue;
                const std::uint8_t* p = span_.data() + (x - first) * 3;
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                out[3] = 255;
            }
        }
        return bytesOf(rgba_);
    }

    // The pixel at (x, y) as 0xRRGGBB, or -1 outside the image.
    int pixel(double x, double y) {
        if (!rows_ || !(x >= 0 && x < width_ && y >= 0 && y < height_)) return -1;
        std::uint8_t p[3];
        const std::uint64_t at = (static_cast<std::uint64_t>(y) * width_ + static_cast<std::uint64_t>(x)) * 3;
        if (!rows_.readBytes(at, 3, p)) return -1;
        return p[0] << 16 | p[1] << 8 | p[2];
    }

private:
    // As view(), with columns_ already chosen.
    val sparseView(double y0, double scale, int outWidth, int outHeight) {
        for (int j = 0; j < outHeight; ++j) {
            const double y = std::floor(y0 + (j + 0.5) * scale);
            if (y < 0 || y >= height_) continue;
            std::uint8_t* out = rgba_.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(outWidth) * 4;
            for (int i = 0; i < outWidth; ++i, out += 4) {
                const std::int64_t x = columns_[static_cast<std::size_t>(i)];
                const std::uint64_t at = (static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width_) +
                                          static_cast<std::uint64_t>(x)) *
                                         3;
                if (x < 0 || !rows_.readBytes(at, 3, out)) continue;
                out[3] = 255;
            }
        }
        return bytesOf(rgba_);
    }

    reader::RgbRowReader rows_;
    std::int32_t width_, height_;
    std::vector<std::uint8_t> rgba_, span_;
    std::vector<std::int64_t> columns_;
};

// The formats the page writes itself, the ones that need no codec library; their names and
// extensions are the writers' table's.
constexpr layouts::ImageFormat kPageWrites[] = {layouts::ImageFormat::png, layouts::ImageFormat::bmp,
                                                layouts::ImageFormat::ppm};

// The one the page writes under an extension, if any.
std::optional<layouts::ImageFormat> pageFormatNamed(const std::string& extension) {
    for (const layouts::ImageFormat format : kPageWrites)
        for (const char* name : layouts::outputFormatInfo(format).extensions)
            if (name && extension == name) return format;
    return std::nullopt;
}

// For the page's menu: [{"extension": "png", "name": "PNG"}, ...].
std::string pageFormats() {
    std::string json = "[";
    for (const layouts::ImageFormat format : kPageWrites) {
        const layouts::OutputFormatInfo& info = layouts::outputFormatInfo(format);
        json += std::string(json.size() > 1 ? "," : "") + "{\"extension\":\"" + info.extensions[0] + "\",\"name\":\"" +
                info.name + "\"}";
    }
    return json + "]";
}

// A PNG's image data is deflated in segments of whole rows of about this size, on as many
// workers as the page has: each starts without history, so the file is the same for any
// number of them; at this size that costs under 1% of the file, and the segments in flight
// stay a few MB.
constexpr double kPngSegmentBytes = 1 << 20;
// Every row of the page's PNG is filtered with UP, as lrgb convert's are at its default level:
// in WebAssembly the search for each row's cheapest filter is over a quarter of a save's work,
// for a file some 6% smaller.
constexpr layouts::PngFilter kPngFilter = layouts::PngFilter::up;

// A saved picture's bytes in pieces: head(), then next() until it gives nothing, then tail().
// For PNG, next() gives the filtered rows (each with its filter byte) that the page deflates
// and seals into IDAT chunks with idatChunk(); for BMP and PPM it gives the file's own bytes.
// A PNG's deflaters take segment() instead: any segment's rows, in any order.
class Export {
public:
    Export(const std::string& path, std::int32_t width, std::int32_t height, const std::string& format)
        : rows_(path.c_str(), width, height), width_(width), height_(height), format_(pageFormatNamed(format)) {}

    // Why the picture cannot be saved, or "".
    std::string refusal() const {
        if (!format_) {
            std::string names;
            for (std::size_t i = 0; i < std::size(kPageWrites); ++i)
                names += std::string(i == 0                            ? ""
                                     : i + 1 == std::size(kPageWrites) ? " or "
                                                                       : ", ") +
                         layouts::outputFormatInfo(kPageWrites[i]).name;
            return "the page saves " + names + " only";
        }
        if (!rows_) return "the pixel file cannot be read";
        if (rows_.rowBytes() > kMostHeld)
            return "its rows are too wide for the page (over 64 MB each); lrgb convert saves it";
        if (format_ == layouts::ImageFormat::bmp && !layouts::bmp::header(width_, height_))
            return "a BMP cannot hold an image this large (over 4 GiB); choose PNG or PPM";
        return "";
    }

    // Empty when refusal() says why.
    val head() {
        out_.clear();
        if (!refusal().empty()) return bytesOf(out_);
        const std::uint64_t imageBytes = std::uint64_t{rows_.rowBytes()} * static_cast<std::uint64_t>(height_);
        if (format_ == layouts::ImageFormat::png) {
            out_ = layouts::png::startOfFile(static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(height_));
        } else if (format_ == layouts::ImageFormat::bmp) {
            if (const auto h = layouts::bmp::header(width_, height_)) out_.assign(h->begin(), h->end());
        } else if (format_ == layouts::ImageFormat::ppm) {
            const std::string h = layouts::ppm::header(width_, height_, imageBytes);
            out_.assign(h.begin(), h.end());
        }
        return bytesOf(out_);
    }

    // About `targetBytes` of output, whole rows (at least one).
    val next(double targetBytes) {
        out_.clear();
        const auto wanted =
            static_cast<std::int32_t>(std::clamp(targetBytes / static_cast<double>(stride()), 1.0, 1e9));
        const std::int32_t count = std::min(wanted, height_ - row_);
        if (!refusal().empty() || count <= 0) return bytesOf(out_);
        convertRows(count);
        return bytesOf(out_);
    }

    // The rows of each of a PNG's segments (the last may have fewer): their number is the
    // image's, not the workers', so the segments and the file are the same on every machine.
    std::int32_t segmentRows() const {
        return static_cast<std::int32_t>(
            std::clamp(kPngSegmentBytes / static_cast<double>(stride()), 1.0, static_cast<double>(height_)));
    }
    // The filtered bytes of a whole segment.
    double segmentBytes() const { return static_cast<double>(segmentRows()) * static_cast<double>(stride()); }

    // Segment k's filtered rows, as next() would give them in turn: the row above its first is
    // read from the file and filtered against, as the native writer's segments do. adler()
    // is then their Adler-32.
    val segment(double k) {
        out_.clear();
        if (format_ != layouts::ImageFormat::png || !refusal().empty() || !(k >= 0) || k * segmentRows() >= height_)
            return bytesOf(out_);
        row_ = static_cast<std::int32_t>(k) * segmentRows();
        convertRows(std::min(segmentRows(), height_ - row_), true);
        adler_ = layouts::adler32(1, out_.data(), out_.size());
        return bytesOf(out_);
    }
    double adler() const { return adler_; }

    val tail() {
        out_.clear();
        if (format_ == layouts::ImageFormat::png) layouts::png::appendChunk(out_, "IEND", nullptr, 0);
        return bytesOf(out_);
    }

private:
    // The bytes of one output row.
    std::size_t stride() const {
        const std::size_t rowBytes = rows_.rowBytes();
        return format_ == layouts::ImageFormat::bmp
                   ? static_cast<std::size_t>(layouts::bmp::rowStride(static_cast<std::uint32_t>(width_)))
               : format_ == layouts::ImageFormat::png ? rowBytes + 1
                                                      : rowBytes;
    }

    // The next `count` rows, from row_ on, into out_ in the format's layout. A PNG's first row
    // is filtered against the last row converted, or with `readAbove` against the row above it
    // in the file.
    void convertRows(std::int32_t count, bool readAbove = false) {
        const std::size_t rowBytes = rows_.rowBytes();
        const std::size_t stride = this->stride();
        out_.assign(static_cast<std::size_t>(count) * stride, 0);
        if (previous_.empty() || readAbove) previous_.assign(rowBytes, 0);
        // One read for all the rows (and the row above): each read of a dropped file is a slice
        // the browser hands over, and costs as much as a megabyte or two of filtering.
        const std::int32_t rowsAbove = readAbove && row_ > 0 ? 1 : 0;
        source_.resize(static_cast<std::size_t>(count + rowsAbove) * rowBytes);
        rows_.readRows(row_ - rowsAbove, count + rowsAbove, source_.data());
        const std::uint8_t* rows = source_.data() + static_cast<std::size_t>(rowsAbove) * rowBytes;
        const std::uint8_t* firstAbove = rowsAbove ? source_.data() : previous_.data();
        for (std::int32_t r = 0; r < count; ++r) {
            const std::uint8_t* from = rows + static_cast<std::size_t>(r) * rowBytes;
            std::uint8_t* to = out_.data() + static_cast<std::size_t>(r) * stride;
            if (format_ == layouts::ImageFormat::png) {
                const std::uint8_t* above = r > 0 ? from - rowBytes : firstAbove;
                to[0] = static_cast<std::uint8_t>(kPngFilter);
                layouts::filterSpan(kPngFilter, from, above, rowBytes, false, to + 1);
            } else if (format_ == layouts::ImageFormat::bmp) {
                reader::swapCopyRedBluePlain(from, to, static_cast<std::size_t>(width_));
            } else {
                std::copy(from, from + rowBytes, to);
            }
        }
        // The last row is the next piece's row above.
        std::copy(source_.end() - static_cast<std::ptrdiff_t>(rowBytes), source_.end(), previous_.begin());
        row_ += count;
    }

    reader::RgbRowReader rows_;
    std::int32_t width_, height_, row_ = 0;
    std::optional<layouts::ImageFormat> format_;
    std::vector<std::uint8_t> out_, source_, previous_;
    std::uint32_t adler_ = 1;
};

// Memory the page fills from JavaScript (view().set(...)) to hand bytes in without a copy per
// element.
class Bytes {
public:
    explicit Bytes(double count) : bytes_(static_cast<std::size_t>(count)) {}
    val view() { return bytesOf(bytes_); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// A new JavaScript array holding a copy, so nothing is kept here between calls.
val copyOut(const std::vector<std::uint8_t>& bytes) {
    return val::global("Uint8Array").new_(typed_memory_view(bytes.size(), bytes.data()));
}

// One IDAT chunk around the first `count` bytes of a piece of the zlib stream.
val idatChunk(const Bytes& data, double count) {
    std::vector<std::uint8_t> chunk;
    const auto n = static_cast<std::uint32_t>(std::min<double>(count, static_cast<double>(data.bytes().size())));
    layouts::png::appendChunk(chunk, "IDAT", data.bytes().data(), n);
    return copyOut(chunk);
}

// The Adler-32 of a zlib stream's data from its segments' own, joined in order.
double combineAdler32(double first, double second, double secondLength) {
    return layouts::combineAdler32(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second),
                                   static_cast<std::uint64_t>(secondLength));
}

// CRC-32 as zip wants it, for the page's archive of several saved files.
double crc32(double running, const Bytes& data, double count) {
    const auto n = static_cast<std::size_t>(std::min<double>(count, static_cast<double>(data.bytes().size())));
    return layouts::png::crc32(static_cast<std::uint32_t>(running), data.bytes().data(), n);
}

// A decoded picture's RGBA (unpremultiplied) as a pair's pixels: alpha over black by the rule
// lrgb pack keeps.
val packPixels(const Bytes& rgba) {
    const std::vector<std::uint8_t>& in = rgba.bytes();
    std::vector<std::uint8_t> rgb(in.size() / 4 * 3);
    for (std::size_t i = 0, o = 0; i + 3 < in.size(); i += 4, o += 3)
        for (int c = 0; c < 3; ++c) rgb[o + c] = layouts::overBlack(in[i + c], in[i + 3]);
    return copyOut(rgb);
}

std::string headerText(std::int32_t width, std::int32_t height) {
    return writer::PairWriter::headerText(width, height);
}

}  // namespace

EMSCRIPTEN_BINDINGS(lrgb_web) {
    emscripten::function("inspect", &inspect);
    emscripten::function("pageFormats", &pageFormats);
    emscripten::function("pictureFormat", &pictureFormat);
    emscripten::function("idatChunk", &idatChunk);
    emscripten::function("crc32", &crc32);
    emscripten::function("combineAdler32", &combineAdler32);
    emscripten::function("packPixels", &packPixels);
    emscripten::function("headerText", &headerText);
    emscripten::class_<Bytes>("Bytes").constructor<double>().function("view", &Bytes::view);
    emscripten::class_<Pixels>("Pixels")
        .constructor<std::string, std::int32_t, std::int32_t>()
        .function("usable", &Pixels::usable)
        .function("view", &Pixels::view)
        .function("pixel", &Pixels::pixel);
    emscripten::class_<Export>("Export")
        .constructor<std::string, std::int32_t, std::int32_t, std::string>()
        .function("refusal", &Export::refusal)
        .function("head", &Export::head)
        .function("next", &Export::next)
        .function("segmentRows", &Export::segmentRows)
        .function("segmentBytes", &Export::segmentBytes)
        .function("segment", &Export::segment)
        .function("adler", &Export::adler)
        .function("tail", &Export::tail);
}

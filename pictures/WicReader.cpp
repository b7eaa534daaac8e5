// PNG, JPEG, TIFF and GIF in the Windows build, decoded by the Windows Imaging Component from a
// stream over the input file.
#if defined(_WIN32)
#include "FormatReaders.h"
#include "Orientation.h"
#include "layouts/Exif.h"
#include "layouts/SampleRules.h"
#include "WicCom.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace pictures {

namespace {

// How one of WIC's pixel formats lays out a pixel. Samples are bytes, or 16-bit words in the
// machine's (little-endian) order; indexed pixels are packed from the high bits of each byte.
struct PixelLayout {
    const GUID* format;
    enum Kind { bytes, words, indexed, cmyk } kind;
    unsigned bits;                // a pixel's
    int red, green, blue, alpha;  // which sample of the pixel; alpha -1 when there is none
    bool premultiplied;           // colour already multiplied by alpha (over black)
};

// The formats WIC's decoders deliver for these files. Any other is asked of WIC's converter as
// 32-bit BGRA, which it makes from every format it knows; never as 24-bit BGR, which Wine's
// converter refuses from 48-bit RGB.
const PixelLayout kLayouts[] = {
    {&GUID_WICPixelFormat24bppBGR, PixelLayout::bytes, 24, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat24bppRGB, PixelLayout::bytes, 24, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat32bppBGR, PixelLayout::bytes, 32, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat32bppBGRA, PixelLayout::bytes, 32, 2, 1, 0, 3, false},
    {&GUID_WICPixelFormat32bppPBGRA, PixelLayout::bytes, 32, 2, 1, 0, 3, true},
    {&GUID_WICPixelFormat32bppRGBA, PixelLayout::bytes, 32, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat32bppPRGBA, PixelLayout::bytes, 32, 0, 1, 2, 3, true},
    {&GUID_WICPixelFormat8bppGray, PixelLayout::bytes, 8, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat48bppRGB, PixelLayout::words, 48, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat48bppBGR, PixelLayout::words, 48, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat64bppRGBA, PixelLayout::words, 64, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat64bppBGRA, PixelLayout::words, 64, 2, 1, 0, 3, false},
    {&GUID_WICPixelFormat64bppPRGBA, PixelLayout::words, 64, 0, 1, 2, 3, true},
    {&GUID_WICPixelFormat64bppPBGRA, PixelLayout::words, 64, 2, 1, 0, 3, true},
    {&GUID_WICPixelFormat16bppGray, PixelLayout::words, 16, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormatBlackWhite, PixelLayout::indexed, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat2bppGray, PixelLayout::indexed, 2, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat4bppGray, PixelLayout::indexed, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat1bppIndexed, PixelLayout::indexed, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat2bppIndexed, PixelLayout::indexed, 2, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat4bppIndexed, PixelLayout::indexed, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat8bppIndexed, PixelLayout::indexed, 8, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat32bppCMYK, PixelLayout::cmyk, 32, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat64bppCMYK, PixelLayout::cmyk, 64, 0, 1, 2, 3, false},
};

const PixelLayout* layoutOf(const GUID& format) {
    for (const PixelLayout& layout : kLayouts) {
        if (IsEqualGUID(*layout.format, format)) return &layout;
    }
    return nullptr;
}

const PixelLayout& bgraLayout() { return *layoutOf(GUID_WICPixelFormat32bppBGRA); }

bool isGreyFormat(const GUID& format) {
    return IsEqualGUID(format, GUID_WICPixelFormatBlackWhite) || IsEqualGUID(format, GUID_WICPixelFormat2bppGray) ||
           IsEqualGUID(format, GUID_WICPixelFormat4bppGray);
}

// Rows are fetched from WIC this many bytes at a time, at least a row: few calls, little memory.
constexpr std::uint64_t kBandBytes = 256 * 1024;

// The input file as the decoders read it.
class InputStream final : public wic::StreamBase {
public:
    InputStream(std::unique_ptr<InputFile> file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    HRESULT STDMETHODCALLTYPE Read(void* into, ULONG count, ULONG* got) override {
        const std::size_t n = file_->read(into, count);
        if (got) *got = static_cast<ULONG>(n);
        // Fewer bytes at the end are no failure; the decoder judges what it was given.
        return n < count && file_->readFailed() ? STG_E_READFAULT : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        const auto here = file_->position();
        if (!here) return STG_E_SEEKERROR;
        const std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                                  : origin == STREAM_SEEK_CUR ? static_cast<std::int64_t>(*here)
                                  : origin == STREAM_SEEK_END ? static_cast<std::int64_t>(size_)
                                                              : -1;
        if (base < 0 || (move.QuadPart < 0 && -move.QuadPart > base)) return STG_E_INVALIDFUNCTION;
        const auto to = static_cast<std::uint64_t>(base + move.QuadPart);
        if (!file_->seek(to)) return STG_E_SEEKERROR;
        if (at) at->QuadPart = to;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD) override { return statOf(status, size_, STGM_READ); }

private:
    std::unique_ptr<InputFile> file_;
    std::uint64_t size_;
};

class WicReader final : public ImageReader {
public:
    WicReader(std::unique_ptr<InputFile> file, const char* kind) : file_(std::move(file)) { kind_ = kind; }

    bool open(const ReadLimits& limits) {
        const std::uint64_t fileBytes = file_->size().value_or(0);
        limitBy(limits, fileBytes);
        if (!file_->seek(0)) return fail(file_->shortRead());
        if (!apartment_.usable())
            return fail(runtime::Fault::io, "cannot start COM (" + wic::codeText(apartment_.result()) + ")");
        runtime::Failure why;
        factory_ = wic::imagingFactory(why);
        if (!factory_) return fail(why);
        *stream_.put() = new (std::nothrow) InputStream(std::move(file_), fileBytes);
        if (!stream_) return fail(runtime::Fault::noMemory, "out of memory");
        HRESULT result =
            factory_->CreateDecoderFromStream(stream_.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder_.put());
        if (FAILED(result)) return failDecoding(result);
        UINT frames = 0;
        if (FAILED(result = decoder_->GetFrameCount(&frames)) || frames == 0) {
            return FAILED(result) ? failDecoding(result)
                                  : fail(runtime::Fault::damaged, "the " + std::string(kind_) + " holds no image");
        }
        wic::ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(result = decoder_->GetFrame(0, frame.put()))) {
            return failDecoding(result);
        }
        if (frames > 1) warning_ = firstOfImages(frames);
        UINT w = 0, h = 0;
        if (FAILED(result = frame->GetSize(&w, &h))) return failDecoding(result);
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        if (w == 0 || h == 0) return fail(runtime::Fault::damaged, "the image has no pixels (" + size + ")");
        if (w > INT32_MAX || h > INT32_MAX)
            return fail(runtime::Fault::tooLarge, "the image is too large for a pair (" + size + ")");
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        if (!widthFitsAPair() || !guardAllows()) return false;

        WICPixelFormatGUID format{};
        if (FAILED(result = frame->GetPixelFormat(&format))) return failDecoding(result);
        layout_ = layoutOf(format);
        if (layout_ && layout_->kind == PixelLayout::indexed && !readPalette(*frame.get(), format)) {
            return false;
        }
        if (layout_) {
            source_.reset();
            frame->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source_.put()));
        } else {
            wic::ComPtr<IWICFormatConverter> converter;
            if (FAILED(result = factory_->CreateFormatConverter(converter.put())) ||
                FAILED(result =
                           converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                                 nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
                return failWith(runtime::Fault::unsupported,
                                "this " + std::string(kind_) + "'s pixel format is one Windows cannot convert", result);
            }
            converter->QueryInterface(IID_IWICBitmapSource, reinterpret_cast<void**>(source_.put()));
            layout_ = &bgraLayout();
        }
        if (!source_) return fail(runtime::Fault::io, "cannot read the " + std::string(kind_) + "'s pixels");

        const std::uint64_t stride = (std::uint64_t{w} * layout_->bits + 7) / 8;
        const std::uint64_t rowsPerBand = std::clamp<std::uint64_t>(kBandBytes / stride, 1, h);
        if (stride > std::numeric_limits<UINT>::max() / rowsPerBand)
            return fail(runtime::Fault::tooLarge, "a row is too large for this machine");
        stride_ = static_cast<UINT>(stride);
        rowsPerBand_ = static_cast<UINT>(rowsPerBand);
        band_.resize(static_cast<std::size_t>(stride * rowsPerBand));
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || next_ >= height_) return false;
        const UINT y = static_cast<UINT>(next_);
        if (y >= bandStart_ + bandRows_ || bandRows_ == 0) {
            bandStart_ = y;
            bandRows_ = std::min(rowsPerBand_, static_cast<UINT>(height_) - y);
            const WICRect area{0, static_cast<INT>(y), width_, static_cast<INT>(bandRows_)};
            const HRESULT result = source_->CopyPixels(&area, stride_, stride_ * bandRows_, band_.data());
            if (FAILED(result)) return failDecoding(result);
        }
        convertRow(band_.data() + std::size_t{y - bandStart_} * stride_, rgb);
        ++next_;
        return true;
    }

private:
    bool failWith(runtime::Fault code, const std::string& what, HRESULT result) {
        return fail(code, what + " (" + wic::codeText(result) + ")");
    }
    // The decoders' codes do not tell a damaged file from one of a kind they do not read.
    bool failDecoding(HRESULT result) {
        const std::string kind = kind_;
        if (result == E_OUTOFMEMORY)
            return failWith(runtime::Fault::noMemory, "not enough memory to decode the " + kind, result);
        if (result == WINCODEC_ERR_COMPONENTNOTFOUND || result == WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT ||
            result == WINCODEC_ERR_UNSUPPORTEDOPERATION || result == E_NOTIMPL) {
            return failWith(runtime::Fault::unsupported, "the " + kind + " is of a kind Windows cannot decode", result);
        }
        return failWith(runtime::Fault::damaged,
                        "the " + kind + " is damaged, cut short or of a kind Windows cannot decode", result);
    }

    // The colours over the background, each indexed pixel's to copy.
    bool readPalette(IWICBitmapFrameDecode& frame, const GUID& format) {
        const unsigned entries = 1u << layout_->bits;
        palette_.assign(256, {0, 0, 0});
        if (isGreyFormat(format)) {
            for (unsigned i = 0; i < entries; ++i) {
                const auto grey = layouts::scaledSample(i, entries - 1);
                palette_[i] = {grey, grey, grey};
            }
            return true;
        }
        wic::ComPtr<IWICPalette> palette;
        HRESULT result = factory_->CreatePalette(palette.put());
        // A GIF's colours may be the file's global table rather than the frame's own.
        if (SUCCEEDED(result) && FAILED(result = frame.CopyPalette(palette.get()))) {
            result = decoder_->CopyPalette(palette.get());
        }
        std::array<WICColor, 256> colours{};
        UINT count = 0;
        if (SUCCEEDED(result)) result = palette->GetColors(256, colours.data(), &count);
        if (FAILED(result))
            return failWith(runtime::Fault::damaged, "cannot read the " + std::string(kind_) + "'s palette", result);
        // Indices past the palette's end are black.
        for (UINT i = 0; i < count && i < 256; ++i) {
            const std::uint32_t c = colours[i], a = c >> 24;
            const layouts::Background& b = limits_.background;
            palette_[i] = {layouts::over(c >> 16 & 255u, a, b.red), layouts::over(c >> 8 & 255u, a, b.green),
                           layouts::over(c & 255u, a, b.blue)};
        }
        return true;
    }

    void convertRow(const std::uint8_t* from, std::uint8_t* rgb) const {
        const PixelLayout& l = *layout_;
        const std::size_t w = static_cast<std::size_t>(width_);
        const layouts::Background& bg = limits_.background;
        switch (l.kind) {
        case PixelLayout::bytes: {
            const std::size_t step = l.bits / 8;
            for (std::size_t x = 0; x < w; ++x, from += step, rgb += 3) {
                const std::uint8_t r = from[l.red], g = from[l.green], b = from[l.blue];
                if (l.alpha < 0) {
                    rgb[0] = r, rgb[1] = g, rgb[2] = b;
                } else if (l.premultiplied) {
                    const std::uint8_t a = from[l.alpha];
                    rgb[0] = layouts::overPremultiplied(r, a, 255, bg.red);
                    rgb[1] = layouts::overPremultiplied(g, a, 255, bg.green);
                    rgb[2] = layouts::overPremultiplied(b, a, 255, bg.blue);
                } else {
                    const std::uint8_t a = from[l.alpha];
                    rgb[0] = layouts::over(r, a, bg.red), rgb[1] = layouts::over(g, a, bg.green),
                    rgb[2] = layouts::over(b, a, bg.blue);
                }
            }
            break;
        }
        case PixelLayout::words: {
            const std::size_t step = l.bits / 8;
            const auto word = [](const std::uint8_t* p, int i) { return std::uint32_t{p[2 * i]} | p[2 * i + 1] << 8; };
            for (std::size_t x = 0; x < w; ++x, from += step, rgb += 3) {
                const int samples[3] = {l.red, l.green, l.blue};
                for (int c = 0; c < 3; ++c) {
                    const std::uint32_t v = word(from, samples[c]);
                    rgb[c] = l.alpha < 0       ? layouts::scaledSample(v, 65535)
                             : l.premultiplied ? layouts::overPremultiplied(v, word(from, l.alpha), 65535, bg[c])
                                               : layouts::over16(v, word(from, l.alpha), bg[c]);
                }
            }
            break;
        }
        case PixelLayout::indexed: {
            const unsigned mask = (1u << l.bits) - 1, perByte = 8 / l.bits;
            for (std::size_t x = 0; x < w; ++x, rgb += 3) {
                const unsigned shift = 8 - l.bits * (1 + static_cast<unsigned>(x % perByte));
                const auto& colour = palette_[from[x / perByte] >> shift & mask];
                std::memcpy(rgb, colour.data(), 3);
            }
            break;
        }
        case PixelLayout::cmyk: {
            // Amounts of ink: cyan, magenta, yellow and black.
            const bool wide = l.bits == 64;
            const auto ink = [wide](const std::uint8_t* p, int i) -> std::uint32_t {
                return wide ? layouts::scaledSample(std::uint32_t{p[2 * i]} | p[2 * i + 1] << 8, 65535) : p[i];
            };
            for (std::size_t x = 0; x < w; ++x, from += l.bits / 8, rgb += 3) {
                const std::uint32_t black = ink(from, 3);
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::overBlack(255 - ink(from, c), 255 - black);
            }
            break;
        }
        }
    }

    // First, so that it is left last, once every object is released.
    wic::Apartment apartment_;
    std::unique_ptr<InputFile> file_;  // until the stream takes it
    wic::ComPtr<IWICImagingFactory> factory_;
    wic::ComPtr<IStream> stream_;
    wic::ComPtr<IWICBitmapDecoder> decoder_;  // kept while its frame is read
    wic::ComPtr<IWICBitmapSource> source_;
    const PixelLayout* layout_ = nullptr;
    std::vector<std::array<std::uint8_t, 3>> palette_;
    std::vector<std::uint8_t> band_;
    UINT stride_ = 0, rowsPerBand_ = 0, bandStart_ = 0, bandRows_ = 0;
    std::int32_t next_ = 0;
};

// Whether the JPEG's last scan is ended by the end-of-image marker. Windows' decoder may fill a
// JPEG cut short with grey and report nothing (Wine's does), so this is asked first. Inside a
// scan's data a 0xFF byte is followed only by 0x00 or a restart marker, so from the file's end
// the first end-of-image (FF D9) or start-of-scan (FF DA) marker tells: a start of scan means
// that scan's data never ended. A thumbnail's markers lie before the scans.
bool jpegEnds(InputFile& file) {
    const auto size = file.size();
    if (!size) return false;
    constexpr std::uint64_t kChunk = 64 * 1024;
    std::vector<std::uint8_t> chunk(kChunk + 1);
    // Each chunk keeps the byte after it, so a marker across a boundary is seen.
    for (std::uint64_t end = *size; end > 0;) {
        const std::uint64_t start = end > kChunk ? end - kChunk : 0;
        const auto bytes = static_cast<std::size_t>(std::min(*size, end + 1) - start);
        if (!file.seek(start) || file.read(chunk.data(), bytes) != bytes) return false;
        for (std::size_t i = bytes - 1; i > 0; --i) {
            if (chunk[i - 1] != 0xFF) continue;
            if (chunk[i] == 0xD9) return true;
            if (chunk[i] == 0xDA) return false;
        }
        end = start;
    }
    return false;
}

// The EXIF orientation from the JPEG's first bytes (its APP1 segment, at most 64 KiB, comes
// before the image data); 1 when there is none.
int jpegOrientation(InputFile& file) {
    std::vector<std::uint8_t> head(128 * 1024);
    if (!file.seek(0)) return 1;
    head.resize(file.read(head.data(), head.size()));
    return layouts::exifOrientation(head.data(), head.size()).value_or(1);
}

layouts::TiffFirstDirectory tiffFirstDirectory(InputFile& file) {
    return layouts::tiffFirstDirectory([&](std::uint64_t offset, std::uint8_t* into, std::size_t bytes) {
        return file.seek(offset) ? file.read(into, bytes) : 0;
    });
}

std::unique_ptr<ImageReader> openWic(std::unique_ptr<InputFile> file, const char* kind, const ReadLimits& limits,
                                     runtime::Failure& why) {
    const bool jpeg = std::strcmp(kind, "JPEG") == 0;
    if (jpeg && !jpegEnds(*file)) {
        why = file->readFailed() ? file->shortRead()
                                 : runtime::Failure{runtime::Fault::cutShort,
                                                    "the file ends early: the JPEG's image data is cut short"};
        return nullptr;
    }
    int orientation = jpeg && limits.applyOrientation ? jpegOrientation(*file) : 1;
    if (std::strcmp(kind, "TIFF") == 0) {
        // WIC turns no TIFF by its Orientation tag, and hands signed samples over as unsigned.
        // LogL and LogLuv are signed by their encoding, not as plain samples: WIC's own verdict.
        const layouts::TiffFirstDirectory first = tiffFirstDirectory(*file);
        const unsigned format = first.sampleFormat.value_or(layouts::kTiffUnsigned);
        const unsigned photometric = first.photometric.value_or(0);
        const bool logEncoded = photometric == layouts::kTiffLogL || photometric == layouts::kTiffLogLuv;
        if (format != layouts::kTiffUnsigned && format != layouts::kTiffUntyped &&
            format != layouts::kTiffFloatingPoint && !logEncoded) {
            why = unsupportedSamples(format);
            return nullptr;
        }
        if (limits.applyOrientation) orientation = first.orientation.value_or(1);
    }
    auto reader = std::make_unique<WicReader>(std::move(file), kind);
    if (!reader->open(limits)) {
        why = reader->failure();
        return nullptr;
    }
    if (orientation != 1) return orientedReader(std::move(reader), orientation, limits, why);
    return reader;
}

}  // namespace

std::unique_ptr<ImageReader> openWicPng(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                        runtime::Failure& why) {
    return openWic(std::move(file), "PNG", limits, why);
}
std::unique_ptr<ImageReader> openWicJpeg(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                         runtime::Failure& why) {
    return openWic(std::move(file), "JPEG", limits, why);
}
std::unique_ptr<ImageReader> openWicTiff(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                         runtime::Failure& why) {
    return openWic(std::move(file), "TIFF", limits, why);
}
std::unique_ptr<ImageReader> openWicGif(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                        runtime::Failure& why) {
    return openWic(std::move(file), "GIF", limits, why);
}

}  // namespace pictures
#endif

#include "ColourProfiles.h"

#include "layouts/SampleRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if LRGB_HAVE_LCMS2
#include <lcms2.h>
#endif

namespace pictures {

namespace {

constexpr const char* kAsStored = "; the colours are as stored";

// Rows passed through as the inner reader gives them, with a word on its colours at the end.
class NotedReader final : public ImageReader {
public:
    NotedReader(std::unique_ptr<ImageReader> stored, std::string note)
        : stored_(std::move(stored)), note_(std::move(note)) {
        takeShapeOf(*stored_);
    }
    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        if (!stored_->readRow(rgb)) return fail(stored_->failure());
        if (++row_ == height_) warning_ = stored_->warning().empty() ? note_ : stored_->warning() + "; " + note_;
        return true;
    }

private:
    std::unique_ptr<ImageReader> stored_;
    std::string note_;
    std::int32_t row_ = 0;
};

#if LRGB_HAVE_LCMS2

// 8-bit RGB through a matrix-shaper profile (Adobe RGB, Display P3, ProPhoto: nearly every
// camera's and editor's), to 8-bit sRGB: Little CMS's own arithmetic for such a profile (its tone
// curves, its colorants, sRGB's colorants inverted, sRGB's tone curve inverted), from tables, in
// fixed point of 16 fractional bits. Little CMS's transform takes about 20 ns a pixel for this,
// four times a JPEG's decoding; the tables a few.
class MatrixShaper {
public:
    // False where `source` has no curves and colorants to use (its lookup tables, if any, are
    // what Little CMS would use instead).
    bool make(cmsHPROFILE source, cmsHPROFILE srgb) {
        if (!cmsIsMatrixShaper(source) || cmsIsCLUT(source, INTENT_RELATIVE_COLORIMETRIC, LCMS_USED_AS_INPUT))
            return false;
        double from[3][3], to[3][3];
        if (!colorants(source, from) || !colorants(srgb, to) || !invert(to)) return false;
        // Each output channel spans, over inputs from 0 to 1, from the sum of its negative
        // coefficients to that of its positive ones: the table covers all of it, clipped to sRGB
        // as Little CMS clips, so that no pixel is compared against the bounds.
        std::int64_t low = 0, high = kOne;
        for (int r = 0; r < 3; ++r) {
            std::int64_t negative = 0, positive = 0;
            for (int c = 0; c < 3; ++c) {
                const double m = to[r][0] * from[0][c] + to[r][1] * from[1][c] + to[r][2] * from[2][c];
                if (!(std::fabs(m) < 16)) return false;  // no colour space is this far from sRGB
                matrix_[r][c] = static_cast<std::int32_t>(std::lround(m * kOne));
                (matrix_[r][c] < 0 ? negative : positive) += matrix_[r][c];
            }
            low = std::min(low, negative - 1), high = std::max(high, positive + 1);
        }
        const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3; ++c) {
            const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(source, curves[c]));
            if (!curve) return false;
            for (int v = 0; v < 256; ++v) {
                const double l = std::clamp<double>(cmsEvalToneCurveFloat(curve, static_cast<float>(v) / 255), 0, 1);
                linear_[c][v] = static_cast<std::int32_t>(std::lround(l * kOne));
            }
        }
        // sRGB's encoding of linear light at 65536 steps to 1: a step near black, where the curve
        // is steepest, is a twentieth of an 8-bit step.
        bias_ = (-low << kBits) + kOne / 2;
        encoded_.resize(static_cast<std::size_t>(high - low + 1));
        for (std::int64_t i = low; i <= high; ++i) {
            const double v = std::clamp(static_cast<double>(i) / kOne, 0.0, 1.0);
            const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
            encoded_[static_cast<std::size_t>(i - low)] = static_cast<std::uint8_t>(std::lround(e * 255));
        }
        return true;
    }

    // `pixels` pixels of `pixelBytes` bytes (red, green, blue first) into 8-bit RGB.
    void convert(const std::uint8_t* in, std::size_t pixelBytes, std::uint8_t* rgb, std::size_t pixels) const {
        const std::uint8_t* encoded = encoded_.data();
        for (std::size_t x = 0; x < pixels; ++x, in += pixelBytes, rgb += 3) {
            const std::int64_t r = linear_[0][in[0]], g = linear_[1][in[1]], b = linear_[2][in[2]];
            for (int c = 0; c < 3; ++c) {
                const std::int64_t v = matrix_[c][0] * r + matrix_[c][1] * g + matrix_[c][2] * b + bias_;
                rgb[c] = encoded[static_cast<std::size_t>(v >> kBits)];
            }
        }
    }

private:
    static constexpr int kBits = 16;
    static constexpr std::int64_t kOne = std::int64_t{1} << kBits;

    static bool colorants(cmsHPROFILE profile, double m[3][3]) {
        const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int c = 0; c < 3; ++c) {
            const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
            if (!xyz) return false;
            m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
        }
        return true;
    }
    // By cofactors; false for a matrix no colours could have made.
    static bool invert(double m[3][3]) {
        double inverse[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                inverse[c][r] = m[(r + 1) % 3][(c + 1) % 3] * m[(r + 2) % 3][(c + 2) % 3] -
                                m[(r + 1) % 3][(c + 2) % 3] * m[(r + 2) % 3][(c + 1) % 3];
        const double determinant = m[0][0] * inverse[0][0] + m[0][1] * inverse[1][0] + m[0][2] * inverse[2][0];
        if (!(std::fabs(determinant) > 1e-9)) return false;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[r][c] = inverse[r][c] / determinant;
        return true;
    }

    std::int32_t linear_[3][256] = {};  // each channel's tone curve, 0 to kOne
    std::int32_t matrix_[3][3] = {};    // the profile's colorants then sRGB's inverted, times kOne
    std::int64_t bias_ = 0;             // rounds, and moves the table's first entry to 0
    std::vector<std::uint8_t> encoded_;
};

// Little CMS's state for one picture: its context (which takes the library's messages, so that
// nothing is shared between pictures), the profiles and the transform, freed in that order
// backwards.
class Colours {
public:
    Colours() : context_(cmsCreateContext(nullptr, this)) {
        if (context_) cmsSetLogErrorHandlerTHR(context_, onError);
    }
    ~Colours() {
        if (transform_) cmsDeleteTransform(transform_);
        for (cmsHPROFILE p : {source_, srgb_})
            if (p) cmsCloseProfile(p);
        if (context_) cmsDeleteContext(context_);
    }
    Colours(const Colours&) = delete;
    Colours& operator=(const Colours&) = delete;

    // The transform from the tags' colours to sRGB for samples laid out as `layout`; false with
    // why() when there is none to make (an sRGB source gives false and an empty why()).
    bool make(const ColourTags& tags, const StoredLayout& layout) {
        if (!context_) return refuse("Little CMS could not start");
        source_ = tags.profile.empty() ? fromPngTags(tags)
                                       : cmsOpenProfileFromMemTHR(context_, tags.profile.data(),
                                                                  static_cast<cmsUInt32Number>(tags.profile.size()));
        if (!source_) return refuse("its colour profile is damaged" + detail());
        const cmsProfileClassSignature kind = cmsGetDeviceClass(source_);
        if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
            return refuse("its colour profile is not one of a device's colours");
        const cmsColorSpaceSignature space = cmsGetColorSpace(source_);
        const bool fits = (space == cmsSigRgbData && !layout.cmyk) || (space == cmsSigCmykData && layout.cmyk) ||
                          (space == cmsSigGrayData && layout.grey);
        if (!fits) {
            return refuse("its colour profile is for " + spaceName(space) + " colours, its pixels are " +
                          (layout.cmyk   ? "CMYK"
                           : layout.grey ? "grey"
                                         : "RGB"));
        }
        if (space == cmsSigRgbData && isSrgb(source_)) return false;
        srgb_ = srgbProfile();
        if (!srgb_) return refuse("Little CMS could not make sRGB" + detail());
        if (space == cmsSigRgbData && !layout.sixteen && matrixShaper_.make(source_, srgb_)) {
            fast_ = true;
            return true;
        }
        const bool toSixteen = layout.alpha && layout.sixteen;
        // Little CMS makes 16-bit samples of RGB profiles go through a grid of precalculated
        // colours, which in dark saturated colours of a wide space (ProPhoto) misses by over 10
        // steps; its own pipeline, unoptimised, is exact there (and 8-bit RGB has an exact fast
        // path of its own).
        const bool unoptimised = layout.sixteen && space != cmsSigCmykData;
        transform_ = cmsCreateTransformTHR(context_, source_, inputFormat(layout, space), srgb_,
                                           toSixteen ? TYPE_RGB_16 : TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                                           cmsFLAGS_BLACKPOINTCOMPENSATION | (unoptimised ? cmsFLAGS_NOOPTIMIZE : 0));
        if (!transform_) return refuse("its colour profile cannot be used" + detail());
        return true;
    }

    // Each row through the tables (8-bit RGB matrix-shaper profiles), or through the transform.
    void convert(const std::uint8_t* in, std::size_t pixelBytes, void* out, std::size_t pixels) const {
        if (fast_) {
            matrixShaper_.convert(in, pixelBytes, static_cast<std::uint8_t*>(out), pixels);
        } else {
            cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
        }
    }
    const std::string& why() const { return why_; }

private:
    static void onError(cmsContext context, cmsUInt32Number, const char* text) {
        auto* self = static_cast<Colours*>(cmsGetContextUserData(context));
        if (self && self->message_.empty()) self->message_ = text;
    }
    bool refuse(const std::string& why) {
        why_ = why;
        return false;
    }
    std::string detail() const { return message_.empty() ? "" : " (" + message_ + ")"; }

    static std::string spaceName(cmsColorSpaceSignature space) {
        switch (space) {
        case cmsSigRgbData: return "RGB";
        case cmsSigCmykData: return "CMYK";
        case cmsSigGrayData: return "grey";
        case cmsSigLabData: return "L*a*b*";
        default: {
            // The signature's four letters, as the profile spells them.
            std::string name;
            for (int shift = 24; shift >= 0; shift -= 8) {
                const char c = static_cast<char>((static_cast<unsigned>(space) >> shift) & 255u);
                if (c != ' ') name += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
            }
            return name;
        }
        }
    }

    // Grey is read from the first of its three repeats, the others skipped as extra channels.
    static cmsUInt32Number inputFormat(const StoredLayout& l, cmsColorSpaceSignature space) {
        const cmsUInt32Number common =
            BYTES_SH(l.sixteen ? 2 : 1) | ENDIAN16_SH(l.sixteen && l.bigEndian ? 1 : 0) | EXTRA_SH(l.alpha ? 1 : 0);
        if (space == cmsSigGrayData)
            return BYTES_SH(l.sixteen ? 2 : 1) | ENDIAN16_SH(l.sixteen && l.bigEndian ? 1 : 0) |
                   EXTRA_SH(l.alpha ? 3 : 2) | COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1);
        if (l.cmyk) return common | COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | FLAVOR_SH(l.inverted ? 1 : 0);
        return common | COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3);
    }

    // PNG's gAMA and cHRM as a profile: the primaries and white point, and one tone curve of the
    // inverse of the encoding gamma. Both together, or nothing.
    cmsHPROFILE fromPngTags(const ColourTags& tags) {
        if (!tags.chromaticities || !(tags.gamma > 0)) return nullptr;
        const std::array<double, 8>& c = *tags.chromaticities;
        const cmsCIExyY white{c[0], c[1], 1.0};
        const cmsCIExyYTRIPLE primaries{{c[2], c[3], 1.0}, {c[4], c[5], 1.0}, {c[6], c[7], 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(context_, 1.0 / tags.gamma);
        if (!curve) return nullptr;
        cmsToneCurve* curves[3] = {curve, curve, curve};
        cmsHPROFILE profile = cmsCreateRGBProfileTHR(context_, &white, &primaries, curves);
        cmsFreeToneCurve(curve);
        return profile;
    }

    // sRGB as the profiles in use have it (HP's and Microsoft's, colord's, vips' own): Little CMS's
    // tone curves, but their colorants, which Little CMS's own derivation misses in the fourth
    // decimal. Where a colour's channel is the small difference of large ones (saturated greens
    // and cyans, near no red) that moves a sample by 2, and vips and browsers agree with these.
    cmsHPROFILE srgbProfile() {
        cmsHPROFILE profile = cmsCreate_sRGBProfileTHR(context_);
        if (!profile) return nullptr;
        static constexpr cmsCIEXYZ kColorants[] = {{0.4358520508, 0.2223815918, 0.0139160156},
                                                   {0.3853302002, 0.7170410156, 0.0971374512},
                                                   {0.1430206299, 0.0605926514, 0.7138366699}};
        const cmsTagSignature tags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        for (int i = 0; i < 3; ++i) {
            if (!cmsWriteTag(profile, tags[i], &kColorants[i])) {
                cmsCloseProfile(profile);
                return nullptr;
            }
        }
        return profile;
    }

    // An RGB profile whose colorants and tone curves are sRGB's, to within a small part of an
    // 8-bit step: converting by it would move no sample, so the samples are kept exactly.
    bool isSrgb(cmsHPROFILE profile) {
        if (!cmsIsMatrixShaper(profile)) return false;
        cmsHPROFILE srgb = srgbProfile();
        if (!srgb) return false;
        bool same = true;
        const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
        const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int i = 0; i < 3 && same; ++i) {
            const auto* have = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[i]));
            const auto* want = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[i]));
            const auto* haveCurve = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[i]));
            const auto* wantCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, curves[i]));
            if (!have || !want || !haveCurve || !wantCurve) {
                same = false;
                break;
            }
            // Colorants are rounded to 1/65536 in a profile, and makers adapt them to D50 slightly
            // differently; 0.0015 leaves every sRGB profile in use and no other space.
            same = std::fabs(have->X - want->X) < 0.0015 && std::fabs(have->Y - want->Y) < 0.0015 &&
                   std::fabs(have->Z - want->Z) < 0.0015;
            for (int v = 0; v <= 255 && same; ++v) {
                const float x = static_cast<float>(v) / 255.0f;
                same = std::fabs(cmsEvalToneCurveFloat(haveCurve, x) - cmsEvalToneCurveFloat(wantCurve, x)) <
                       0.25f / 255.0f;
            }
        }
        cmsCloseProfile(srgb);
        return same;
    }

    cmsContext context_;
    cmsHPROFILE source_ = nullptr, srgb_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
    MatrixShaper matrixShaper_;
    bool fast_ = false;    // through matrixShaper_, with no transform
    std::string message_;  // Little CMS's first complaint
    std::string why_;
};

// PNG's gAMA of 1/2.2 and sRGB's cHRM, as its encoders write beside (or instead of) an sRGB
// chunk for older decoders: sRGB, as the PNG format itself says.
bool pngTagsAreSrgb(const ColourTags& tags) {
    constexpr std::array<double, 8> kSrgb = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    if (!tags.chromaticities || std::fabs(tags.gamma - 0.45455) > 0.00001) return false;
    for (std::size_t i = 0; i < kSrgb.size(); ++i)
        if (std::fabs((*tags.chromaticities)[i] - kSrgb[i]) > 0.00001) return false;
    return true;
}

// The stored samples through the transform, then over the background where there is alpha.
// Rows are taken from the stored reader in batches of about kBatchBytes, the next one read on
// another thread while this one is converted: decoding and converting take about as long each,
// so a picture with a profile packs in about the time of one without. The stored reader is used
// by one thread at a time, the wait for its batch between.
class ConvertedReader final : public ImageReader {
public:
    // A reader that cannot have the memory for its batches fails its first row, with the reason.
    ConvertedReader(std::unique_ptr<ImageReader> stored, std::unique_ptr<Colours> colours, const StoredLayout& layout,
                    const ReadLimits& limits)
        : stored_(std::move(stored)), colours_(std::move(colours)), layout_(layout), background_(limits.background) {
        takeShapeOf(*stored_);
        limitBy(limits, 0);
        const auto w = static_cast<std::size_t>(width_);
        rowBytes_ = w * layout_.pixelBytes();
        batchRows_ = static_cast<std::int32_t>(
            std::clamp<std::size_t>(kBatchBytes / rowBytes_, 1, static_cast<std::size_t>(height_)));
        const std::size_t batchBytes = rowBytes_ * static_cast<std::size_t>(batchRows_);
        const std::size_t outBytes = layout_.alpha ? w * 3 * (layout_.sixteen ? 2 : 1) : 0;
        // Rows this wide are counted in the run's memory: two batches of one row may be gigabytes.
        if (!takeMemoryBeside(*stored_, std::uint64_t{2} * batchBytes + outBytes,
                              "a picture's colours are converted in batches of rows held while read"))
            return;
        for (std::vector<std::uint8_t>& batch : batches_) batch.resize(batchBytes);
        out_.resize(outBytes);
    }
    ~ConvertedReader() override {
        if (ahead_.valid()) ahead_.wait();  // it reads through stored_
    }
    ConvertedReader(const ConvertedReader&) = delete;
    ConvertedReader& operator=(const ConvertedReader&) = delete;

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        if (row_ == batchEnd_ && !nextBatch()) return false;
        const std::uint8_t* in = batches_[current_].data() + static_cast<std::size_t>(row_ - batchStart_) * rowBytes_;
        const auto w = static_cast<std::size_t>(width_);
        if (!layout_.alpha) {
            colours_->convert(in, layout_.pixelBytes(), rgb, w);
        } else {
            colours_->convert(in, layout_.pixelBytes(), out_.data(), w);
            overBackground(in, rgb);
        }
        if (++row_ == height_) warning_ = stored_->warning();
        return true;
    }

private:
    static constexpr std::size_t kBatchBytes = std::size_t{2} << 20;

    // `rows` stored rows into batch `which`; false once the stored reader fails.
    bool readBatch(int which, std::int32_t rows) {
        for (std::int32_t y = 0; y < rows; ++y)
            if (!stored_->readStored(batches_[which].data() + static_cast<std::size_t>(y) * rowBytes_)) return false;
        return true;
    }

    // The batch read ahead (the first is read here), and the next one started.
    bool nextBatch() {
        const std::int32_t rows = std::min(batchRows_, height_ - row_);
        const int filled = 1 - current_;
        if (!(ahead_.valid() ? ahead_.get() : readBatch(filled, rows))) return fail(stored_->failure());
        current_ = filled;
        batchStart_ = row_, batchEnd_ = row_ + rows;
        if (batchEnd_ < height_) {
            const std::int32_t next = std::min(batchRows_, height_ - batchEnd_);
            const int into = 1 - current_;
            try {
                ahead_ = std::async(std::launch::async, [this, into, next] { return readBatch(into, next); });
            } catch (const std::system_error&) {
                // No thread to be had: the next batch is read when it is needed, on this one.
                ahead_ = std::async(std::launch::deferred, [this, into, next] { return readBatch(into, next); });
            }
        }
        return true;
    }

    // The alpha is the last sample of each stored pixel; the converted colours are bytes, or
    // words in this machine's order.
    void overBackground(const std::uint8_t* in, std::uint8_t* rgb) const {
        const std::size_t w = static_cast<std::size_t>(width_), pixel = layout_.pixelBytes();
        const std::uint8_t* alpha = in + pixel - (layout_.sixteen ? 2 : 1);
        if (!layout_.sixteen) {
            for (std::size_t x = 0; x < w; ++x, alpha += pixel, rgb += 3)
                for (int c = 0; c < 3; ++c) rgb[c] = layouts::over(out_[3 * x + c], *alpha, background_[c]);
            return;
        }
        const auto* colour = reinterpret_cast<const std::uint16_t*>(out_.data());
        for (std::size_t x = 0; x < w; ++x, alpha += pixel, rgb += 3, colour += 3) {
            std::uint16_t a;
            std::memcpy(&a, alpha, 2);
            if (layout_.bigEndian) a = static_cast<std::uint16_t>(a >> 8 | a << 8);
            for (int c = 0; c < 3; ++c) rgb[c] = layouts::over16(colour[c], a, background_[c]);
        }
    }

    std::unique_ptr<ImageReader> stored_;
    std::unique_ptr<Colours> colours_;
    StoredLayout layout_;
    layouts::Background background_;
    std::size_t rowBytes_ = 0;  // of stored samples
    std::int32_t batchRows_ = 1;
    std::vector<std::uint8_t> batches_[2];  // the one being converted, and the one read ahead
    int current_ = 1;
    std::int32_t batchStart_ = 0, batchEnd_ = 0;
    // Converted colours before they go over the background; 16-bit words, aligned by the vector.
    std::vector<std::uint8_t> out_;
    std::int32_t row_ = 0;
    std::future<bool> ahead_;  // the next batch, being read
};

#endif

}  // namespace

bool convertsColours() { return LRGB_HAVE_LCMS2 != 0; }

std::unique_ptr<ImageReader> colourManaged(std::unique_ptr<ImageReader> stored, const ReadLimits& limits) {
    if (!stored || limits.keepValues) return stored;
    const ColourTags& tags = stored->colourTags();
    if (!tags.damage.empty()) return std::make_unique<NotedReader>(std::move(stored), tags.damage + kAsStored);
#if LRGB_HAVE_LCMS2
    if (tags.srgb || (tags.profile.empty() && (!tags.chromaticities || pngTagsAreSrgb(tags)))) return stored;
    const std::optional<StoredLayout> layout = stored->storedLayout();
    if (!layout) {
        return std::make_unique<NotedReader>(
            std::move(stored), "its colour profile is not applied to samples of this kind" + std::string(kAsStored));
    }
    auto colours = std::make_unique<Colours>();
    if (colours->make(tags, *layout))
        return std::make_unique<ConvertedReader>(std::move(stored), std::move(colours), *layout, limits);
    if (colours->why().empty()) return stored;
    return std::make_unique<NotedReader>(std::move(stored), colours->why() + kAsStored);
#else
    return stored;
#endif
}

}  // namespace pictures

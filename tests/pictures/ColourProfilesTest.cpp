// The colour layer over a reader of fixed rows: what it converts, what it leaves exactly as
// stored (and says why), and alpha laid over the background after the colours are converted.
#include "layouts/SampleRules.h"
#include "pictures/ColourProfiles.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using pictures::ColourTags;
using pictures::StoredLayout;

// One row of stored samples; readRow gives what a reader gives without the layer: the first
// three bytes of each pixel.
class StoredRow final : public pictures::ImageReader {
public:
    // A layout of nullopt plays a reader that cannot hand out its stored samples. The warning is
    // held back in said_ until the row is read.
    StoredRow(std::vector<std::uint8_t> samples, std::int32_t width, std::optional<StoredLayout> layout,
              ColourTags tags, std::string warning = "")
        : samples_(std::move(samples)), layout_(layout), said_(std::move(warning)) {
        width_ = width;
        height_ = 1;
        kind_ = "test";
        colourTags_ = std::move(tags);
    }
    std::optional<StoredLayout> storedLayout() const override { return layout_; }
    // Shares done_ with readRow: the single row can be taken once, by one way or the other, and
    // later calls return false.
    bool readStored(std::uint8_t* into) override {
        if (done_) return false;
        std::memcpy(into, samples_.data(), samples_.size());
        return finish();
    }
    bool readRow(std::uint8_t* rgb) override {
        if (done_) return false;
        // The pixel size comes from the data: 9 bytes over 3 pixels gives 3, and 8-bit RGBA gives
        // 4, of which the last byte is skipped.
        const std::size_t pixel = samples_.size() / static_cast<std::size_t>(width_);
        for (std::int32_t x = 0; x < width_; ++x) std::memcpy(rgb + 3 * x, samples_.data() + pixel * x, 3);
        return finish();
    }

private:
    // The warning appears only with the row, so a layer that copied it when it was built would
    // miss it.
    bool finish() {
        done_ = true;
        warning_ = said_;
        return true;
    }
    std::vector<std::uint8_t> samples_;
    std::optional<StoredLayout> layout_;
    std::string said_;
    bool done_ = false;
};

// Takes over the profile and closes it, so callers must not use the handle afterwards. The first
// save, with no buffer, only asks for the size.
std::vector<std::uint8_t> saved(cmsHPROFILE profile) {
    cmsUInt32Number bytes = 0;
    cmsSaveProfileToMem(profile, nullptr, &bytes);
    std::vector<std::uint8_t> data(bytes);
    cmsSaveProfileToMem(profile, data.data(), &bytes);
    cmsCloseProfile(profile);
    return data;
}

// Display P3: sRGB's tone curve and white, wider primaries.
std::vector<std::uint8_t> displayP3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Little CMS's parametric type 4 takes these as g, a, b, c, d: (a * x + b)^g from d upwards
    // and c * x below it. At x = 0.04045 both pieces give about 0.0031.
    const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels, so it is freed once. The profile holds its own copies
    // by then.
    cmsFreeToneCurve(curve);
    return saved(profile);
}

std::vector<std::uint8_t> greyProfile(double gamma) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

// Sets only the profile; the other tags keep their defaults, so whatever the layer does follows
// from the profile alone.
ColourTags tagged(std::vector<std::uint8_t> profile) {
    ColourTags tags;
    tags.profile = std::move(profile);
    return tags;
}

struct Layered {
    std::vector<std::uint8_t> rgb;
    std::string warning;
    bool same = false;  // the reader itself came back: the values are the stored ones by construction
};

// Puts the layer over a StoredRow and reads its one row. Tests that expect no conversion look at
// same as well as at the bytes, since a conversion could happen to give equal values.
Layered layered(std::vector<std::uint8_t> samples, std::int32_t width, std::optional<StoredLayout> layout,
                ColourTags tags, pictures::ReadLimits limits = {}, std::string innerWarning = "") {
    auto stored = std::make_unique<StoredRow>(std::move(samples), width, layout, std::move(tags), innerWarning);
    // Taken before the move and used only to compare addresses; the reader is owned by the layer's
    // result from then on.
    const pictures::ImageReader* inner = stored.get();
    std::unique_ptr<pictures::ImageReader> reader = pictures::colourManaged(std::move(stored), limits);
    Layered out;
    out.same = reader.get() == inner;
    out.rgb.resize(static_cast<std::size_t>(width) * 3);
    EXPECT_TRUE(reader->readRow(out.rgb.data())) << reader->error();
    // Has to follow readRow, because StoredRow sets its warning only while giving the row.
    out.warning = reader->warning();
    return out;
}

// Three RGB pixels: an orange, a green and a neutral grey.
const std::vector<std::uint8_t> kColours = {200, 100, 50, 10, 240, 30, 128, 128, 128};

TEST(ColourProfilesTest, WhatIsLeftExactlyAsStored) {
    // Nothing to convert: the reader itself, so not one value can move.
    const struct {
        const char* what;
        ColourTags tags;
        bool keepValues;
    } cases[] = {
        {"no tags", {}, false},
        {"Little CMS's sRGB", tagged(saved(cmsCreate_sRGBProfile())), false},
        {"PNG's sRGB chunk",
         [] {
             ColourTags t;
             t.srgb = true;
             return t;
         }(),
         false},
        {"PNG's gAMA and cHRM of sRGB",
         [] {
             ColourTags t;
             t.gamma = 0.45455;
             t.chromaticities = std::array<double, 8>{0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
             return t;
         }(),
         false},
        {"Display P3 with keepValues", tagged(displayP3()), true},
    };
    for (const auto& c : cases) {
        pictures::ReadLimits limits;
        limits.keepValues = c.keepValues;
        // The layout is plain and present in all cases, so the tags or keepValues are the only
        // reason to leave the values alone. The Display P3 case carries a profile that does
        // convert when keepValues is off, as the alpha test below shows.
        const Layered out = layered(kColours, 3, StoredLayout{}, c.tags, limits);
        EXPECT_TRUE(out.same) << c.what;
        EXPECT_EQ(out.rgb, kColours) << c.what;
        EXPECT_EQ(out.warning, "") << c.what;
    }
}

// For profiles that cannot be used, the row must still be read, with its bytes unchanged and a
// warning that gives the reason.
TEST(ColourProfilesTest, ProfilesThatCannotBeUsedSaySoAndKeepTheValues) {
    std::vector<std::uint8_t> cut = displayP3();
    // Half the bytes keep the start of a real profile but lose data it refers to, unlike the next
    // case, whose 200 equal bytes are no profile at all.
    cut.resize(cut.size() / 2);
    ColourTags damagedByReader;
    damagedByReader.damage = "its colour profile is damaged (its chunks do not make one whole)";
    StoredLayout grey;
    grey.grey = true;
    const struct {
        const char* what;
        ColourTags tags;
        std::optional<StoredLayout> layout;
        std::string warning;
    } cases[] = {
        {"cut short", tagged(cut), StoredLayout{}, "its colour profile cannot be used"},
        {"not a profile", tagged(std::vector<std::uint8_t>(200, 7)), StoredLayout{}, "its colour profile is damaged"},
        {"the reader's own finding", damagedByReader, StoredLayout{}, damagedByReader.damage},
        {"grey profile, RGB pixels", tagged(greyProfile(2.2)), StoredLayout{},
         "its colour profile is for grey colours, its pixels are RGB"},
        {"RGB profile, no stored samples", tagged(displayP3()), std::nullopt,
         "its colour profile is not applied to samples of this kind"},
        {"Lab profile", tagged(saved(cmsCreateLab4Profile(nullptr))), StoredLayout{},
         "its colour profile is not one of a device's colours"},
    };
    for (const auto& c : cases) {
        const Layered out =
            layered(kColours, 3, c.layout, c.tags, {}, "the file holds 2 images; the pair has the first");
        EXPECT_EQ(out.rgb, kColours) << c.what;
        // rfind from position 0 tests for a prefix: the reader's own warning comes first, then ";
        // " and the reason. The layer may add detail after the reason, so the whole text is not
        // compared.
        EXPECT_EQ(out.warning.rfind("the file holds 2 images; the pair has the first; " + c.warning, 0), 0u)
            << c.what << ": " << out.warning;
        EXPECT_NE(out.warning.find("; the colours are as stored"), std::string::npos) << c.what << ": " << out.warning;
    }
}

TEST(ColourProfilesTest, AlphaGoesOverTheBackgroundAfterTheColoursAreConverted) {
    // The same colours opaque, without alpha, are the converted colours; then each at alpha 0,
    // 128 and 255, 8-bit and 16-bit (big-endian, as PNG stores it).
    const std::vector<std::uint8_t> colour = {200, 100, 50};
    // The reference for all checks below: the same colour converted with no alpha involved.
    const Layered opaque = layered(colour, 1, StoredLayout{}, tagged(displayP3()));
    // If the conversion changed nothing, laying alpha before or after it would give the same
    // result and the test could not tell the orders apart.
    ASSERT_FALSE(opaque.same);
    ASSERT_NE(opaque.rgb, colour) << "Display P3's orange is not sRGB's";
    // The second background has three different channels, so channels mixed up while blending
    // would show.
    for (const layouts::Background& background : {layouts::Background{}, layouts::Background{18, 52, 86}}) {
        pictures::ReadLimits limits;
        limits.background = background;
        for (const bool sixteen : {false, true}) {
            StoredLayout layout;
            layout.alpha = true;
            layout.sixteen = layout.bigEndian = sixteen;
            std::vector<std::uint8_t> samples;
            // Gives three pixels of one colour with their own alpha: 12 bytes at 8 bits, 24 at 16.
            // A value of 200 becomes the bytes 200, 200, which is 51400 of 65535.
            for (const std::uint8_t a : {0, 128, 255}) {
                for (const std::uint8_t v : {colour[0], colour[1], colour[2], a}) {
                    samples.push_back(v);
                    if (sixteen) samples.push_back(v);  // v * 257: the same fraction
                }
            }
            const Layered out = layered(samples, 3, layout, tagged(displayP3()), limits);
            for (int c = 0; c < 3; ++c) {
                const std::string what = std::string(sixteen ? "16" : "8") + "-bit, channel " + std::to_string(c) +
                                         ", background " + std::to_string(background[c]);
                // Exact at both depths: at alpha 0 nothing of the colour may remain, and the
                // background itself must not pass through the profile.
                EXPECT_EQ(out.rgb[c], background[c]) << what << ", transparent";
                // Blends the converted reference by the shared rule. A converted 200 at alpha 128
                // over 18 would be (200 * 128 + 18 * 127) / 255, rounded to 109. The 8-bit path
                // must match exactly; the 16-bit one may round differently by one.
                EXPECT_NEAR(out.rgb[3 + c], layouts::over(opaque.rgb[c], 128, background[c]), sixteen ? 1 : 0)
                    << what << ", half";
                EXPECT_NEAR(out.rgb[6 + c], opaque.rgb[c], sixteen ? 1 : 0) << what << ", opaque";
            }
        }
    }
}

TEST(ColourProfilesTest, GreyProfilesConvertGreyPixels) {
    // A grey of gamma 1.0 is darker in sRGB's encoding, and stays grey.
    StoredLayout grey;
    grey.grey = true;
    // The pixel is given as three equal samples with the grey flag set beside them, which is what
    // lets a grey profile apply here and not to the RGB layout refused above.
    const Layered out = layered({64, 64, 64}, 1, grey, tagged(greyProfile(1.0)));
    EXPECT_EQ(out.warning, "");
    // 64 / 255 is about 0.25, and sRGB encodes that as 1.055 * 0.25^(1 / 2.4) - 0.055, about 0.54
    // or 137 of 255. The bound of 104 leaves room for rounding but fails if the value is passed
    // through.
    EXPECT_GT(out.rgb[0], 64 + 40) << "linear 0.25 is about 137 in sRGB";
    EXPECT_EQ(out.rgb[0], out.rgb[1]);
    EXPECT_EQ(out.rgb[1], out.rgb[2]);
}

}  // namespace

TEST(ColourProfilesTest, TheBatchesOfRowsAreCountedInTheRunsMemory) {
    // Three pixels of one row: two batches of 9 bytes. A run of 17 bytes cannot hold them, and
    // the first row says so; 18 bytes can.
    const struct {
        std::uint64_t budget;
        bool reads;
    } cases[] = {{17, false}, {18, true}};
    for (const auto& c : cases) {
        // Declared before the reader, so it is destroyed after it; limits carries only a pointer
        // to it.
        runtime::MemoryBudget budget(c.budget);
        pictures::ReadLimits limits;
        limits.memory = &budget;
        // Needs a profile that really converts: for one that changes nothing the layer returns the
        // reader itself, and there would be no batches to count.
        auto stored = std::make_unique<StoredRow>(kColours, 3, StoredLayout{}, tagged(displayP3()));
        const std::unique_ptr<pictures::ImageReader> reader = pictures::colourManaged(std::move(stored), limits);
        std::vector<std::uint8_t> rgb(9);
        // The refusal arrives as a false readRow with a text in error(). colourManaged still has
        // to return a usable reader under the small budget.
        EXPECT_EQ(reader->readRow(rgb.data()), c.reads) << "budget " << c.budget << ": " << reader->error();
        if (!c.reads) {
            EXPECT_NE(reader->error().find("a picture's colours are converted in batches"), std::string::npos)
                << "saw: " << reader->error();
        }
    }
}

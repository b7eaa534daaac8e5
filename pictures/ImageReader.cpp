#include "ImageReader.h"

#include "FormatReaders.h"
#include "reader/RowDecoder.h"

#include <iterator>

namespace lrgb {

bool ImageReader::widthFitsAPair() {
    return reader::rowBytesFor(width_) || fail("a row of " + std::to_string(width_) + " pixels is too wide for a pair");
}

bool ImageReader::guardAllows() {
    const std::uint64_t pairBytes =
        std::uint64_t{static_cast<std::uint32_t>(width_)} * 3 * static_cast<std::uint32_t>(height_);
    const std::string refusal = limits_.guard.refusal(fileBytes_, pairBytes);
    return refusal.empty() || fail(refusal);
}

bool ImageReader::takeMemory(std::uint64_t bytes, const char* what) {
    std::string why;
    bool taken;
    if (limits_.memory) {
        taken = limits_.memory->take(bytes, limits_.cancelled, memory_, why);
    } else {
        // No run to share with: the same ceiling for this reader alone.
        MemoryBudget alone(MemoryBudget::defaultBytes());
        MemoryBudget::Grant grant;
        taken = alone.take(bytes, nullptr, grant, why);
    }
    memoryTaken_ = taken ? bytes : 0;
    if (taken) return true;
    return fail(why == "interrupted" ? why : std::string(what) + ": " + why);
}

bool ImageReader::takeMemoryBeside(ImageReader& inner, std::uint64_t bytes, const char* what) {
    const std::uint64_t held = inner.memoryTaken_;
    inner.memory_.release();
    inner.memoryTaken_ = 0;
    return takeMemory(held + bytes, what);
}

namespace {

// Shortest signature first: openImage reads further only once every shorter one is ruled out,
// so each opener finds the file just after its own signature.
constexpr PictureFormat kFormats[] = {
    {2, isBmp, openBmp},
    {2, isNetpbm, openNetpbm},
#if defined(_WIN32)
    // Windows decodes these itself.
    {3, isJpeg, openWicJpeg},
    {4, isTiff, openWicTiff},
    {6, isGif, openWicGif},
    {8, isPng, openWicPng},
#else
    {3, isJpeg, openJpeg},
    {4, isTiff, openTiff},
    {8, isPng, openPng},
#endif
};

constexpr bool shortestFirst() {
    for (std::size_t i = 1; i < std::size(kFormats); ++i) {
        if (kFormats[i].signatureBytes < kFormats[i - 1].signatureBytes) return false;
    }
    return true;
}
static_assert(shortestFirst(), "openImage reads signatures in growing lengths");

constexpr std::size_t kLongestSignature = kFormats[std::size(kFormats) - 1].signatureBytes;

}  // namespace

std::unique_ptr<ImageReader> openImage(const std::string& path, std::string& why, const ReadLimits& limits) {
    std::unique_ptr<InputFile> file = InputFile::open(path, limits.cancelled, why);
    if (!file) return nullptr;
    std::uint8_t signature[kLongestSignature] = {};
    std::size_t got = 0;
    for (const PictureFormat& format : kFormats) {
        if (got < format.signatureBytes) got += file->read(signature + got, format.signatureBytes - got);
        if (got < format.signatureBytes) break;
        if (format.matches(signature)) return format.open(std::move(file), signature, limits, why);
    }
#if defined(_WIN32)
    why = file->readFailed() ? file->shortReadReason() : "not a PNG, JPEG, TIFF, GIF, BMP or PPM/PGM/PBM image";
#else
    why = file->readFailed() ? file->shortReadReason() : "not a PNG, JPEG, TIFF, BMP or PPM/PGM/PBM image";
#endif
    return nullptr;
}

}  // namespace lrgb

/*
 * Picks the reader for a picture by matching the file's leading bytes against a table of
 * signatures, and holds the size and memory checks that readers share. openImage fills one small
 * buffer as it walks the table and hands the file to the opener whose signature matches. The
 * checks leave their reason through fail and return false, so a reader can stop before it
 * allocates anything.
 */
#include "ImageReader.h"

#include "FormatReaders.h"
#include "ImageWriters.h"
#include "reader/RowDecoder.h"

#include <iterator>
#include <string>
#include <vector>

namespace pictures {

bool ImageReader::widthFitsAPair() {
    return reader::rowBytesFor(width_) ||
           fail(runtime::Fault::tooLarge, "a row of " + std::to_string(width_) + " pixels is too wide for a pair");
}

bool ImageReader::guardAllows() {
    // Widened to 64 bits before multiplying: 65535 x 65535 pixels make 12,884,508,675 bytes, past
    // what 32 bits hold.
    const std::uint64_t pairBytes =
        std::uint64_t{static_cast<std::uint32_t>(width_)} * 3 * static_cast<std::uint32_t>(height_);
    const std::string refusal = limits_.guard.refusal(fileBytes_, pairBytes);
    return refusal.empty() || fail(runtime::Fault::tooLarge, refusal);
}

bool ImageReader::takeMemory(std::uint64_t bytes, const char* what) {
    runtime::Failure why;
    bool taken;
    if (limits_.memory) {
        taken = limits_.memory->take(bytes, limits_.cancelled, memory_, why);
    } else {
        // No run to share with: the same ceiling for this reader alone.
        runtime::MemoryBudget alone(runtime::MemoryBudget::defaultBytes());
        // This grant ends with the block and memory_ is left alone: the take only tests `bytes`
        // against the ceiling. Each call is tested by itself, so buffers held together must be
        // asked for as one sum.
        runtime::MemoryBudget::Grant grant;
        taken = alone.take(bytes, nullptr, grant, why);
    }
    // Noted without a budget too, since takeMemoryBeside adds it to the next request.
    memoryTaken_ = taken ? bytes : 0;
    if (taken) return true;
    // An interruption keeps its own wording, as the need for memory did not cause it.
    if (!why.is(runtime::Fault::interrupted)) why.detail = std::string(what) + ": " + why.detail;
    return fail(why);
}

bool ImageReader::takeMemoryBeside(ImageReader& inner, std::uint64_t bytes, const char* what) {
    // Read before the release clears it. If `inner` took 10 MB and 30 more are needed, one request
    // for 40 goes out, and this reader's grant then covers the buffers of both.
    const std::uint64_t held = inner.memoryTaken_;
    inner.memory_.release();
    inner.memoryTaken_ = 0;
    return takeMemory(held + bytes, what);
}

namespace {

// Shortest signature first: openImage reads further only once every shorter one is ruled out,
// so each opener finds the file just after its own signature.
constexpr PictureFormat kFormats[] = {
    {layouts::PictureKind::bmp, openBmp},
    {layouts::PictureKind::netpbm, openNetpbm},
#if defined(_WIN32)
    // Windows decodes these itself.
    {layouts::PictureKind::jpeg, openWicJpeg},
    {layouts::PictureKind::tiff, openWicTiff},
    {layouts::PictureKind::gif, openWicGif},
    {layouts::PictureKind::png, openWicPng},
#else
    {layouts::PictureKind::jpeg, openJpeg, LRGB_HAVE_JPEG},
    {layouts::PictureKind::tiff, openTiff, LRGB_HAVE_TIFF},
    {layouts::PictureKind::gif, openGif, LRGB_HAVE_GIF},
    {layouts::PictureKind::png, openPng, LRGB_HAVE_PNG},
    {layouts::PictureKind::webp, openWebp, LRGB_HAVE_WEBP&& LRGB_HAVE_WEBPDEMUX},
#endif
};

constexpr bool shortestFirst() {
    for (std::size_t i = 1; i < std::size(kFormats); ++i) {
        // Equal lengths pass; only a shorter signature after a longer one stops the build.
        if (layouts::signatureFor(kFormats[i].kind).bytes < layouts::signatureFor(kFormats[i - 1].kind).bytes)
            return false;
    }
    return true;
}
static_assert(shortestFirst(), "openImage reads signatures in growing lengths");

// Whether a pipe's first bytes can start a picture this build reads.
bool startsAPicture(const std::uint8_t* head, std::size_t count) {
    for (const PictureFormat& format : kFormats) {
        const layouts::PictureSignature& s = layouts::signatureFor(format.kind);
        // The count is tested first, so a signature is not compared with bytes that have not
        // arrived.
        if (count >= s.bytes && s.matches(head)) return true;
    }
    return false;
}

}  // namespace

std::string formatsRead() {
    // Kept apart from kFormats, whose order follows signature lengths. A kind with no entry there,
    // or one that does not decode, drops out of the text.
    const layouts::PictureKind order[] = {
        layouts::PictureKind::png,  layouts::PictureKind::jpeg, layouts::PictureKind::tiff,  layouts::PictureKind::gif,
        layouts::PictureKind::webp, layouts::PictureKind::bmp,  layouts::PictureKind::netpbm};
    std::vector<std::string> names;
    for (const layouts::PictureKind kind : order)
        for (const PictureFormat& format : kFormats)
            if (format.kind == kind && format.decodes)
                names.push_back(kind == layouts::PictureKind::netpbm ? "PPM/PGM/PBM"
                                                                     : layouts::signatureFor(kind).name);
    return listed(names);
}

std::unique_ptr<ImageReader> openImage(const std::string& path, runtime::Failure& why, const ReadLimits& limits) {
    std::unique_ptr<InputFile> file = InputFile::open(path, limits.cancelled, why, {startsAPicture, limits.pipeWait});
    if (!file) return nullptr;
    std::uint8_t signature[layouts::kLongestSignature] = {};
    std::size_t got = 0;
    for (const PictureFormat& format : kFormats) {
        const layouts::PictureSignature& wanted = layouts::signatureFor(format.kind);
        // Reads only what is missing: with 2 bytes held and 4 wanted, it asks for 2 more.
        if (got < wanted.bytes) got += file->read(signature + got, wanted.bytes - got);
        // A file too short for this signature is too short for those after it, which are no
        // shorter.
        if (got < wanted.bytes) break;
        if (wanted.matches(signature)) return format.open(std::move(file), signature, limits, why);
    }
    // Tells a failed read from a file that was read well but matched nothing; an empty file counts
    // as the latter.
    why = file->readFailed() ? file->shortRead()
                             : runtime::Failure{runtime::Fault::unsupported, "not a " + formatsRead() + " image"};
    return nullptr;
}

}  // namespace pictures

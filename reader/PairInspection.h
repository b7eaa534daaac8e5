// reader/: for the DLL and every tool; uses platform/ and layouts/, and no Windows type.
// What can be known about a pair without decoding it: the header file, the size it gives, the
// bytes that size needs, the pixel file's real size, and a verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace reader {

// `picture`: the "pixel file" starts as a picture of another format does and its name does not
// end in .rgb, so it is that picture, whatever header file lies beside it. A .rgb file is read
// whatever its first bytes, since pixels may begin with any bytes.
enum class PairStatus {
    ok,
    shortFile,
    longFile,
    headerMissing,
    headerInvalid,
    sizeInvalid,
    pixelsMissing,
    pathInvalid,
    picture,
    // A header with a size beside a pixel file of no bytes at all. The host shows it black, but
    // the tools refuse it: an empty file is a failed copy far more often than a black picture.
    empty
};

// What a name given to a tool turned out to be: a count of pairs counts pairs only.
enum class Entry {
    pair,  // named as a pair's file, or with a header beside it: counted, whatever its verdict
    folder,
    picture,  // PairStatus::picture
    other     // neither named .rgb or .ipr nor with a header beside it (README.txt)
};

struct PairInspection {
    std::string path;
    Entry entry = Entry::pair;
    std::optional<std::string> header;
    std::optional<std::int32_t> width, height;
    std::optional<std::uint64_t> expectedBytes, actualBytes;
    PairStatus status = PairStatus::ok;
    std::string message;
    // Set when the pixel file is, or starts as, a picture: what joins the message to a front
    // end's word on making a pair from a picture ("; " or ", and "), which offerPacking adds.
    const char* packJoin = nullptr;

    // Ends the message with `hint` ("lrgb pack makes a pair from a picture") where packJoin is
    // set; the reader names no front end's command itself. Once only.
    void offerPacking(const char* hint) {
        if (packJoin == nullptr || hint == nullptr) return;
        message += packJoin;
        message += hint;
        packJoin = nullptr;
    }

    // Whether the pair can be decoded at all; short and long files can.
    bool decodable() const {
        return status == PairStatus::ok || status == PairStatus::shortFile || status == PairStatus::longFile;
    }
};

// Inspects the pair a name stands for (findPair): `path` is then the pixel file used and
// `header` the header file used, whichever name was given.
PairInspection inspectPair(const std::string& path);

// The verdict's name wherever a program shows it: "ok", "short", "header_missing", ...
const char* statusName(PairStatus status);

// The files a name given to a tool stands for. A pair may be named by either of its files: a
// name ending in ".ipr" (any case) is the header file, and the pixel file is the same name
// ending in ".rgb"; any other name is the pixel file, whatever its extension, and its header
// file is the name with its last four bytes replaced by ".ipr", as L_RGB.dll names it. Windows
// takes names differing only in case for one file and other systems do not, so each file is
// looked for with the given extension's case first, letter by letter, then in lower and upper
// case, then in any other ("X.RGB": "X.IPR", "X.ipr"; "x.ipr": "x.rgb", "x.RGB", ..., "x.Rgb").
// L_RGB.dll itself keeps to readImageSize's rule.
struct PairFiles {
    enum class Given { pixelFile, headerFile, folder, tooShort };
    Given given = Given::pixelFile;
    std::string pixels;        // the pixel file to read, found or not
    std::string header;        // the header file found, else the first name looked for
    bool headerFound = false;  // whether `header` exists (it may still be unreadable)
};

PairFiles findPair(const std::string& path);

// The pixel file of the pair a name stands for: findPair's pixels.
std::string pixelPathForEither(const std::string& path);

// The kind of picture a file's first bytes announce ("PNG", "JPEG", ...), or nullptr, by the
// signatures pack's readers are chosen by; it needs at most kPictureSignatureBytes. Pixel files
// have no signature of their own.
constexpr std::size_t kPictureSignatureBytes = 12;
const char* pictureFormatOf(const unsigned char* bytes, std::size_t count);

}  // namespace reader

#include "PairInspection.h"

#include "HeaderFile.h"
#include "RowDecoder.h"
#include "layouts/Signatures.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <fstream>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace reader {

namespace {

std::string bytesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

constexpr const char* kPairIs = "a pair is NAME.rgb, the pixels, with NAME.ipr, their width and height, beside it";

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(platform::systemPath(path), error);
}

// Why a file that may be there cannot be read, in the system's words (permission denied, too
// many open files); empty when it is simply not there.
std::string cannotRead(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(platform::systemPath(path), error);
    if (error) return error == std::errc::no_such_file_or_directory ? std::string() : error.message();
    if (!std::filesystem::exists(status)) return {};
    errno = 0;
    if (std::ifstream(platform::systemPath(path), std::ios::binary)) return {};
    return errno ? std::generic_category().message(errno) : std::string("it cannot be opened");
}

// The names a file of the pair may have with the other file's extension, `extension` (".ipr" or
// ".rgb", in lower case): first in the case of the given name's extension letter by letter
// ("X.Rgb": "X.Ipr"), then in lower and in upper case, then in every other case, so that a pair
// whose two extensions differ in case pairs on a system that tells case apart too.
std::vector<std::string> namesLike(const std::string& given, const std::string& stem, const char* extension) {
    const std::string givenLetters = given.substr(given.size() - 3);
    std::vector<std::string> names;
    const auto add = [&](unsigned upperLetters) {
        std::string name = stem + extension;
        for (std::size_t i = 0; i < 3; ++i) {
            char& c = name[stem.size() + 1 + i];
            if (upperLetters & (1u << i)) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    unsigned givenCase = 0;
    for (std::size_t i = 0; i < 3; ++i)
        if (std::isupper(static_cast<unsigned char>(givenLetters[i]))) givenCase |= 1u << i;
    add(givenCase);
    add(0);
    add(7);
    for (unsigned letters = 1; letters < 7; ++letters) add(letters);
    return names;
}

// As std::filesystem says of a file name, but on the bytes: a path need not be text in the
// system's code page, which a std::filesystem::path would be converted from on Windows.
bool hasExtension(const std::string& path) {
    const std::string name = path.substr(platform::fileNameStart(path));
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name != "..";
}

// The first of `names` that exists, else the first of them.
std::string firstExisting(const std::vector<std::string>& names, bool& found) {
    found = true;
    for (const std::string& name : names)
        if (exists(name)) return name;
    found = false;
    return names.front();
}

std::string startOf(const std::string& path, std::size_t count) {
    std::string bytes(count, '\0');
    platform::PixelFile file(path.c_str());
    bytes.resize(file ? file.read(bytes.data(), count) : 0);
    return bytes;
}

// The picture format a file's first bytes announce, or nullptr.
const char* pictureAt(const std::string& path) {
    const std::string start = startOf(path, kPictureSignatureBytes);
    return pictureFormatOf(reinterpret_cast<const unsigned char*>(start.data()), start.size());
}

// Whether the name ends in ".rgb", any case: only such a file is read as pixels whatever its
// first bytes are.
bool namedAsPixels(const std::string& path) {
    const std::size_t n = path.size();
    return n >= 4 && path[n - 4] == '.' && std::tolower(static_cast<unsigned char>(path[n - 3])) == 'r' &&
           std::tolower(static_cast<unsigned char>(path[n - 2])) == 'g' &&
           std::tolower(static_cast<unsigned char>(path[n - 1])) == 'b';
}

std::string pictureMessage(const char* format, const PairFiles& files) {
    std::string message = std::string("this is a ") + format + " picture, not a pair's pixel file";
    if (files.headerFound) message += ", so it is not read with the header file " + files.header + " beside it";
    return message + " (" + kPairIs + ")";
}

// `picture`: what the pixel file's first bytes announce, as inspectPair read them.
std::string noHeaderMessage(const PairFiles& files, const char* picture) {
    if (files.given == PairFiles::Given::pixelFile && !hasExtension(files.pixels))
        return std::string("the name has no extension, so it names no header file (") + kPairIs + ")";
    std::string message = "no header file " + files.header + " (" + kPairIs + ")";
    if (files.given != PairFiles::Given::pixelFile) return message;
    if (picture == nullptr) return message;
    return "no header file " + files.header + ": this is a " + picture + " picture, not a pair's pixel file (" +
           kPairIs + ")";
}

// Notepad saves text with a byte-order mark when asked for "UTF-8 with BOM" or "Unicode"; the
// header's numbers must be the file's first bytes, so such a header is refused, by its name.
std::string byteOrderMarkMessage(const std::string& headerPath) {
    const std::string start = startOf(headerPath, 3);
    if (start == "\xEF\xBB\xBF")
        return "the header file starts with a UTF-8 byte-order mark (as Notepad's \"UTF-8 with BOM\" saves it), "
               "which is not read: save it as plain text, without the mark";
    if (start.size() >= 2 && (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF"))
        return "the header file is UTF-16 text, starting with its byte-order mark (as Notepad's \"Unicode\" saves "
               "it), which is not read: save it as plain text";
    return "";
}

// Japanese editors write numbers in full-width digits (U+FF10 to U+FF19) when the input method
// is left on; the header's numbers must be ASCII, so such a header is refused, with what it
// holds and what to write instead. Shift-JIS (0x82 0x4F to 0x58, as code page 932 saves it) and
// UTF-8 (EF BC 90 to 99) are both recognised, one per header; full-width spaces (0x81 0x40,
// E3 80 80) may stand between them.
std::string fullWidthDigitsMessage(const std::string& headerPath) {
    const std::string start = startOf(headerPath, 64);
    std::string shown, ascii;
    static constexpr const char* kShiftJis = "Shift-JIS";
    static constexpr const char* kUtf8 = "UTF-8";
    const char* encoding = nullptr;
    bool digits = false;
    for (std::size_t i = 0; i < start.size();) {
        const auto byte = [&](std::size_t k) { return k < start.size() ? static_cast<unsigned char>(start[k]) : 0u; };
        const unsigned b = byte(i);
        if (b == ' ' || b == '\t' || (b >= '0' && b <= '9')) {
            shown += static_cast<char>(b), ascii += static_cast<char>(b), ++i;
        } else if (b == '\r' || b == '\n') {
            break;
        } else if (b == 0x82 && byte(i + 1) >= 0x4F && byte(i + 1) <= 0x58 && encoding != kUtf8) {
            encoding = kShiftJis;
            shown += "\xEF\xBC";
            shown += static_cast<char>(0x90 + byte(i + 1) - 0x4F);
            ascii += static_cast<char>('0' + byte(i + 1) - 0x4F), digits = true, i += 2;
        } else if (b == 0xEF && byte(i + 1) == 0xBC && byte(i + 2) >= 0x90 && byte(i + 2) <= 0x99 &&
                   encoding != kShiftJis) {
            encoding = kUtf8;
            shown += start.substr(i, 3);
            ascii += static_cast<char>('0' + byte(i + 2) - 0x90), digits = true, i += 3;
        } else if ((b == 0x81 && byte(i + 1) == 0x40) || (b == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80)) {
            shown += "\xE3\x80\x80", ascii += ' ', i += b == 0x81 ? 2 : 3;
        } else {
            break;
        }
    }
    if (!digits) return "";
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    };
    return std::string("the header file writes its numbers in full-width digits (\"") + trimmed(shown) + "\", " +
           encoding + "), which are not read: write them in ASCII digits (\"" + trimmed(ascii) + "\")";
}

}  // namespace

PairInspection inspectPair(const std::string& path) {
    PairInspection pair;
    const PairFiles files = findPair(path);
    const std::string& pixelPath = files.pixels;
    pair.path = pixelPath;
    switch (files.given) {
    case PairFiles::Given::folder:
        pair.entry = Entry::folder;
        pair.status = PairStatus::headerMissing;
        pair.message = std::string("a folder, not a pair (") + kPairIs + ")";
        return pair;
    case PairFiles::Given::tooShort:
        pair.status = PairStatus::pathInvalid;
        pair.message = "the path is too short to name a header file (fewer than 4 bytes)";
        return pair;
    case PairFiles::Given::pixelFile:
    case PairFiles::Given::headerFile: break;
    }

    std::error_code error;
    const std::uint64_t actual = std::filesystem::file_size(platform::systemPath(pixelPath), error);
    const bool pixelsReadable = !error && platform::PixelFile(pixelPath.c_str());
    if (pixelsReadable) pair.actualBytes = actual;

    // A picture is never taken for pixels, even beside a header file (pack leaves one there).
    const bool pixelName = namedAsPixels(pixelPath);
    const char* picture = pixelsReadable ? pictureAt(pixelPath) : nullptr;
    if (picture != nullptr && !pixelName && files.given == PairFiles::Given::pixelFile && hasExtension(path)) {
        pair.entry = Entry::picture;
        pair.status = PairStatus::picture;
        pair.message = pictureMessage(picture, files);
        pair.packJoin = "; ";
        // Named only where it lies beside the picture: "logo.webp" has no "logo..ipr" to show.
        if (files.headerFound) pair.header = files.header;
        return pair;
    }

    const std::string headerUnreadable = files.headerFound ? std::string() : cannotRead(files.header);
    if (!headerUnreadable.empty()) {
        pair.status = PairStatus::headerMissing;
        pair.message = "cannot read the header file " + files.header + ": " + headerUnreadable;
        pair.header = files.header;
        return pair;
    }
    if (!files.headerFound) {
        if (!pixelName && files.given == PairFiles::Given::pixelFile) pair.entry = Entry::other;
        pair.status = PairStatus::headerMissing;
        pair.message = noHeaderMessage(files, picture);
        if (picture != nullptr && files.given == PairFiles::Given::pixelFile && hasExtension(files.pixels))
            pair.packJoin = "; ";
        if (files.given == PairFiles::Given::pixelFile && !hasExtension(path)) return pair;
        pair.header = files.header;
        return pair;
    }
    pair.header = files.header;
    const HeaderReading reading = readHeaderFile(files.header);
    std::error_code notFolder;
    if ((reading.status == HeaderStatus::notNumbers || reading.status == HeaderStatus::missing) &&
        std::filesystem::is_directory(platform::systemPath(reading.headerPath), notFolder)) {
        pair.status = PairStatus::headerInvalid;
        pair.message = "the header file " + reading.headerPath + " is a folder, not a file";
        return pair;
    }
    switch (reading.status) {
    case HeaderStatus::ok: break;
    case HeaderStatus::pathTooShort:  // not from a header file already named
    case HeaderStatus::missing: {
        pair.status = PairStatus::headerMissing;
        const std::string why = cannotRead(reading.headerPath);
        pair.message = why.empty() ? "no header file " + reading.headerPath
                                   : "cannot read the header file " + reading.headerPath + ": " + why;
        return pair;
    }
    case HeaderStatus::notNumbers:
        pair.status = PairStatus::headerInvalid;
        pair.message = byteOrderMarkMessage(reading.headerPath);
        if (pair.message.empty()) pair.message = fullWidthDigitsMessage(reading.headerPath);
        if (pair.message.empty()) pair.message = "the header file does not start with two numbers (width and height)";
        return pair;
    case HeaderStatus::outOfRange:
        pair.status = PairStatus::headerInvalid;
        pair.message = "a number in the header file is out of the 32-bit range";
        return pair;
    }

    const std::int32_t width = reading.size.width, height = reading.size.height;
    pair.width = width;
    pair.height = height;
    if (width <= 0 || height <= 0) {
        pair.status = PairStatus::sizeInvalid;
        pair.message =
            "the header gives a size of 0 or less (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return pair;
    }
    const std::optional<std::size_t> rowBytes = rowBytesFor(width);
    if (!rowBytes) {
        pair.status = PairStatus::sizeInvalid;
        pair.message = "a row of " + std::to_string(width) + " pixels is too large to read";
        return pair;
    }
    const std::uint64_t expected = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height);
    pair.expectedBytes = expected;
    if (!pixelsReadable) {
        pair.status = PairStatus::pixelsMissing;
        const std::string why = cannotRead(pixelPath);
        pair.message = "no readable pixel file " + pixelPath + (why.empty() ? std::string() : ": " + why);
        return pair;
    }
    if (actual == 0) {
        pair.status = PairStatus::empty;
        pair.message = "the pixel file is empty (0 bytes)";
    } else if (actual < expected) {
        pair.status = PairStatus::shortFile;
        pair.message = "short by " + bytesText(expected - actual) + ", so rows from " +
                       std::to_string(actual / *rowBytes) + " on are partly or wholly black";
    } else if (actual > expected) {
        pair.status = PairStatus::longFile;
        pair.message = bytesText(actual - expected) + " beyond the image, ignored";
    } else {
        pair.message = "ok";
    }
    // Pixels may start with any bytes; only where the size is wrong too is this worth a word.
    if (picture != nullptr && pair.status != PairStatus::ok) {
        pair.message += "; the file starts as a " + std::string(picture) + " picture does";
        pair.packJoin = ", and ";
    }
    return pair;
}

const char* statusName(PairStatus status) {
    switch (status) {
    case PairStatus::ok: return "ok";
    case PairStatus::shortFile: return "short";
    case PairStatus::longFile: return "long";
    case PairStatus::headerMissing: return "header_missing";
    case PairStatus::headerInvalid: return "header_invalid";
    case PairStatus::sizeInvalid: return "size_invalid";
    case PairStatus::pixelsMissing: return "pixels_missing";
    case PairStatus::pathInvalid: return "path_invalid";
    case PairStatus::picture: return "picture";
    case PairStatus::empty: return "empty";
    }
    return "unknown";
}

PairFiles findPair(const std::string& path) {
    PairFiles files;
    files.pixels = path;
    std::error_code error;
    if (std::filesystem::is_directory(platform::systemPath(path), error)) {
        files.given = PairFiles::Given::folder;
        return files;
    }
    constexpr std::string_view kHeaderExtension = ".ipr";
    if (path.size() < kHeaderExtension.size()) {
        files.given = PairFiles::Given::tooShort;
        return files;
    }
    const std::string stem = path.substr(0, path.size() - kHeaderExtension.size());
    bool namesHeader = true;
    for (std::size_t i = 0; i < kHeaderExtension.size(); ++i)
        namesHeader =
            namesHeader && std::tolower(static_cast<unsigned char>(path[stem.size() + i])) == kHeaderExtension[i];
    if (namesHeader) {
        files.given = PairFiles::Given::headerFile;
        files.header = path;
        files.headerFound = exists(path);
        bool pixelsFound = false;
        files.pixels = firstExisting(namesLike(path, stem, ".rgb"), pixelsFound);
    } else {
        files.header = firstExisting(namesLike(path, stem, ".ipr"), files.headerFound);
    }
    return files;
}

std::string pixelPathForEither(const std::string& path) { return findPair(path).pixels; }

const char* pictureFormatOf(const unsigned char* bytes, std::size_t count) {
    const layouts::PictureSignature* signature = layouts::pictureSignatureOf(bytes, count);
    return signature ? signature->name : nullptr;
}

}  // namespace reader

#include "PairInspection.h"

#include "HeaderFile.h"
#include "RowDecoder.h"
#include "platform/Platform.h"

#include <cctype>
#include <filesystem>
#include <string_view>

namespace reader {

namespace {

std::string bytesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

PairInspection inspectPair(const std::string& pixelPath) {
    PairInspection pair;
    pair.path = pixelPath;

    std::error_code error;
    const std::uint64_t actual = std::filesystem::file_size(platform::systemPath(pixelPath), error);
    const bool pixelsReadable = !error && platform::PixelFile(pixelPath.c_str());
    if (pixelsReadable) pair.actualBytes = actual;

    const HeaderReading reading = readImageSize(pixelPath.c_str());
    if (!reading.headerPath.empty()) pair.header = reading.headerPath;
    // A folder opens as an empty stream on Linux and not at all on Windows: either way the
    // reading alone would misname it, as unreadable text or as nothing there.
    std::error_code notFolder;
    if ((reading.status == HeaderStatus::notNumbers || reading.status == HeaderStatus::missing) &&
        std::filesystem::is_directory(platform::systemPath(reading.headerPath), notFolder)) {
        pair.status = PairStatus::headerInvalid;
        pair.message = "the header file " + reading.headerPath + " is a folder, not a file";
        return pair;
    }
    switch (reading.status) {
    case HeaderStatus::ok: break;
    case HeaderStatus::pathTooShort:
        pair.status = PairStatus::pathInvalid;
        pair.message = "the path is too short to name a header file (fewer than 4 bytes)";
        return pair;
    case HeaderStatus::missing:
        pair.status = PairStatus::headerMissing;
        pair.message = "no header file " + reading.headerPath;
        return pair;
    case HeaderStatus::notNumbers:
        pair.status = PairStatus::headerInvalid;
        pair.message = "the header file does not start with two numbers (width and height)";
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
        pair.message = "the header gives a size of 0 or less (" + std::to_string(width) + " x " +
                       std::to_string(height) + ")";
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
        pair.message = "no readable pixel file " + pixelPath;
        return pair;
    }
    if (actual < expected) {
        pair.status = PairStatus::shortFile;
        pair.message = "short by " + bytesText(expected - actual) + ", so rows from " +
                       std::to_string(actual / *rowBytes) + " on are partly or wholly black";
    } else if (actual > expected) {
        pair.status = PairStatus::longFile;
        pair.message = bytesText(actual - expected) + " beyond the image, ignored";
    } else {
        pair.message = "ok";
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
    }
    return "unknown";
}

std::string pixelPathForEither(const std::string& path) {
    constexpr std::string_view kHeaderExtension = ".ipr";
    if (path.size() < kHeaderExtension.size()) return path;
    const std::string stem = path.substr(0, path.size() - kHeaderExtension.size());
    const std::string extension = path.substr(stem.size());
    for (std::size_t i = 0; i < extension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(extension[i])) != kHeaderExtension[i]) return path;
    for (const char* candidate : {".rgb", ".RGB"}) {
        std::error_code error;
        if (std::filesystem::is_regular_file(platform::systemPath(stem + candidate), error)) return stem + candidate;
    }
    return stem + ".rgb";
}

}  // namespace reader

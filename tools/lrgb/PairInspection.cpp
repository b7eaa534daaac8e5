/*
 * Works out what state a pixel file and its header are in, and renders the result as JSON or text.
 * inspectPair fills one PairInspection from the file system, then the header, then the size
 * arithmetic, and returns at the first finding that rules out decoding. The optionals set by then
 * show how far it got, and both renderers work from that struct alone, without touching the files
 * again.
 */
#include "PairInspection.h"

#include "platform/Platform.h"
#include "reader/HeaderFile.h"
#include "reader/RowDecoder.h"

#include <filesystem>
#include <sstream>

namespace lrgb {

namespace {

std::string bytesText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Paths are bytes; JSON wants UTF-8. Valid UTF-8 passes through, any other byte becomes the
// code point of the same value, so every path still prints as valid JSON.
void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            // A sequence cut off by the end of the string is refused here, before the loop, which
            // keeps s[i + k] in range.
            bool valid = length > 0 && i + length <= s.size();
            for (std::size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(s, i, length);
                // The loop's own ++i steps over the last byte of the sequence.
                i += length - 1;
            } else {
                // Values 0x80 to 0xFF fit UTF-8's two-byte form: a lone 0xE9 becomes 0xC3 0xA9.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    out += '"';
}

// Starts with a comma, so the caller must already have written a first field. The name goes out
// unescaped and has to be plain text.
template <typename T>
void appendField(std::string& out, const char* name, const std::optional<T>& value) {
    out += ",\"";
    out += name;
    out += "\":";
    if (!value) {
        out += "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
        appendJsonString(out, *value);
    } else {
        out += std::to_string(*value);
    }
}

}  // namespace

PairInspection inspectPair(const std::string& pixelPath) {
    PairInspection pair;
    pair.path = pixelPath;

    std::error_code error;
    // With the error_code overload a missing file sets error instead of throwing; the size then
    // means nothing and stays unused.
    const std::uint64_t actual = std::filesystem::file_size(pixelPath, error);
    const bool pixelsReadable = !error && platform::PixelFile(pixelPath.c_str());
    if (pixelsReadable) pair.actualBytes = actual;

    // Read even when the pixels are unreadable, so a header problem is reported ahead of a missing
    // pixel file.
    const reader::HeaderReading reading = reader::readImageSize(pixelPath.c_str());
    if (!reading.headerPath.empty()) pair.header = reading.headerPath;
    switch (reading.status) {
    case reader::HeaderStatus::ok: break;
    case reader::HeaderStatus::pathTooShort:
        pair.status = PairStatus::pathInvalid;
        pair.message = "the path is too short to name a header file (fewer than 4 bytes)";
        return pair;
    case reader::HeaderStatus::missing:
        pair.status = PairStatus::headerMissing;
        pair.message = "no header file " + reading.headerPath;
        return pair;
    case reader::HeaderStatus::notNumbers:
        pair.status = PairStatus::headerInvalid;
        pair.message = "the header file does not start with two numbers (width and height)";
        return pair;
    case reader::HeaderStatus::outOfRange:
        pair.status = PairStatus::headerInvalid;
        pair.message = "a number in the header file is out of the 32-bit range";
        return pair;
    }

    const std::int32_t width = reading.size.width, height = reading.size.height;
    // Stored before the check, so a refused size still shows in the output.
    pair.width = width;
    pair.height = height;
    if (width <= 0 || height <= 0) {
        pair.status = PairStatus::sizeInvalid;
        pair.message = "the header gives a size of 0 or less (" + std::to_string(width) + " x " +
                       std::to_string(height) + ")";
        return pair;
    }
    const std::optional<std::size_t> rowBytes = reader::rowBytesFor(width);
    if (!rowBytes) {
        pair.status = PairStatus::sizeInvalid;
        pair.message = "a row of " + std::to_string(width) + " pixels is too large to read";
        return pair;
    }
    // Widened before multiplying, because size_t may have 32 bits: 40000 rows of 120000 bytes need
    // 4800000000. The height is positive by now, so its cast keeps the value.
    const std::uint64_t expected = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height);
    pair.expectedBytes = expected;
    // Tested only now, so the report can still give the bytes the image needs.
    if (!pixelsReadable) {
        pair.status = PairStatus::pixelsMissing;
        pair.message = "no readable pixel file " + pixelPath;
        return pair;
    }
    if (actual < expected) {
        pair.status = PairStatus::shortFile;
        // Rows count from 0. With 300-byte rows and 1000 of 3000 bytes present, 1000 / 300 gives
        // row 3, the first incomplete one.
        pair.message = "short by " + bytesText(expected - actual) + ", so rows from " +
                       std::to_string(actual / *rowBytes) + " on are partly or wholly black";
    } else if (actual > expected) {
        pair.status = PairStatus::longFile;
        pair.message = bytesText(actual - expected) + " beyond the image, ignored";
    } else {
        // The status keeps its default, ok.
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
    // Reached only by a value outside the enumeration.
    return "unknown";
}

std::string toJson(const PairInspection& pair) {
    // The path is written by hand because it takes no leading comma.
    std::string out = "{\"path\":";
    appendJsonString(out, pair.path);
    appendField(out, "header", pair.header);
    appendField(out, "width", pair.width);
    appendField(out, "height", pair.height);
    appendField(out, "expected_bytes", pair.expectedBytes);
    appendField(out, "actual_bytes", pair.actualBytes);
    // Wrapped in an optional string because appendField cannot deduce T from a bare const char*.
    appendField(out, "status", std::optional<std::string>(statusName(pair.status)));
    appendField(out, "message", std::optional<std::string>(pair.message));
    out += '}';
    return out;
}

// An unknown size or expected byte count drops its line, while an unknown header or pixel file
// shows as "-".
std::string toText(const PairInspection& pair) {
    std::ostringstream out;
    out << pair.path << "\n";
    out << "  header file:  " << (pair.header ? *pair.header : "-") << "\n";
    if (pair.width && pair.height) out << "  size:         " << *pair.width << " x " << *pair.height << "\n";
    if (pair.expectedBytes) out << "  pixel bytes:  " << *pair.expectedBytes << " expected\n";
    out << "  pixel file:   " << (pair.actualBytes ? bytesText(*pair.actualBytes) : std::string("-")) << "\n";
    out << "  verdict:      " << pair.message << "\n";
    return out.str();
}

}  // namespace lrgb

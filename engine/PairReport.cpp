/*
 * Renders a pair's inspection as a JSON object or a text block, and tallies many inspections into
 * one summary line. Both renderers build a string from the inspection alone and open no file
 * themselves. In the JSON an unknown field stays as null, while the text shows a dash or drops the
 * line.
 */
#include "PairReport.h"

#include <sstream>
#include <type_traits>
#include <vector>

namespace engine {

using reader::PairInspection;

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
            // A sequence that the end of the string cuts short fails here, which also keeps the
            // loop below from reading past the end.
            bool valid = length > 0 && i + length <= s.size();
            for (std::size_t k = 1; valid && k < length; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (valid) {
                out.append(s, i, length);
                // The loop's own increment steps over the last byte of the sequence.
                i += length - 1;
            } else {
                // Two bytes hold any value from 0x80 to 0xFF: a lone 0xE9 gives 0xC0 | 3 = 0xC3,
                // then 0x80 | 0x29 = 0xA9. Only this one byte is used up; the next is judged
                // afresh.
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    out += '"';
}

// Writes its comma first, so another field must already stand in the object. The name goes out
// unescaped and must need no escaping.
template <typename T>
void appendField(std::string& out, const char* name, const std::optional<T>& value) {
    out += ",\"";
    out += name;
    out += "\":";
    if (!value) {
        // Chosen at compile time, because std::to_string takes no string and the other branch
        // would not compile for one.
        out += "null";
    } else if constexpr (std::is_same_v<T, std::string>) {
        appendJsonString(out, *value);
    } else {
        out += std::to_string(*value);
    }
}

}  // namespace

std::string toJson(const PairInspection& pair) {
    std::string out = "{\"path\":";
    appendJsonString(out, pair.path);
    appendField(out, "header", pair.header);
    appendField(out, "width", pair.width);
    appendField(out, "height", pair.height);
    appendField(out, "expected_bytes", pair.expectedBytes);
    appendField(out, "actual_bytes", pair.actualBytes);
    // Status and message always have a value; wrapping them in an optional only lets them use the
    // same template, so they never print as null.
    appendField(out, "status", std::optional<std::string>(reader::statusName(pair.status)));
    appendField(out, "message", std::optional<std::string>(pair.message));
    out += '}';
    return out;
}

std::string toText(const PairInspection& pair) {
    std::ostringstream out;
    out << pair.path << "\n";
    out << "  header file:  " << (pair.header ? *pair.header : "-") << "\n";
    // Printed only when both sides are known, so half a size never shows.
    if (pair.width && pair.height) out << "  size:         " << *pair.width << " x " << *pair.height << "\n";
    if (pair.expectedBytes) out << "  pixel bytes:  " << *pair.expectedBytes << " expected\n";
    out << "  pixel file:   " << (pair.actualBytes ? bytesText(*pair.actualBytes) : std::string("-")) << "\n";
    out << "  verdict:      " << pair.message << "\n";
    return out.str();
}

void EntryCount::add(const reader::PairInspection& pair) {
    switch (pair.entry) {
    case reader::Entry::pair:
        ++pairs;
        // Raised only together with pairs, so ok stays at or below pairs and the subtraction in
        // summary cannot wrap below zero.
        if (pair.status == reader::PairStatus::ok) ++ok;
        break;
    case reader::Entry::folder: ++folders; break;
    case reader::Entry::picture: ++pictures; break;
    case reader::Entry::other: ++others; break;
    }
}

std::string EntryCount::summary() const {
    const auto counted = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string text =
        counted(pairs, "pair", "pairs") + ": " + std::to_string(ok) + " ok, " + std::to_string(pairs - ok) + " not ok";
    std::vector<std::string> rest;
    if (folders > 0) rest.push_back(counted(folders, "folder", "folders"));
    if (pictures > 0) rest.push_back(counted(pictures, "picture", "pictures"));
    if (others > 0) rest.push_back(counted(others, "other file", "other files"));
    // With no other names found, the line ends after the pair counts, without the second clause.
    if (rest.empty()) return text;
    text += "; not pairs: ";
    for (std::size_t i = 0; i < rest.size(); ++i) text += (i > 0 ? ", " : "") + rest[i];
    return text;
}

}  // namespace engine

// What can be known about a pair without decoding it: the header file, the size it gives, the
// bytes that size needs, the pixel file's real size, and a verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lrgb {

enum class PairStatus { ok, shortFile, longFile, headerMissing, headerInvalid, sizeInvalid, pixelsMissing, pathInvalid };

struct PairInspection {
    std::string path;
    std::optional<std::string> header;
    std::optional<std::int32_t> width, height;
    std::optional<std::uint64_t> expectedBytes, actualBytes;
    PairStatus status = PairStatus::ok;
    std::string message;

    // Whether the pair can be decoded at all; short and long files can.
    bool decodable() const {
        return status == PairStatus::ok || status == PairStatus::shortFile || status == PairStatus::longFile;
    }
};

PairInspection inspectPair(const std::string& pixelPath);

const char* statusName(PairStatus status);  // as in the JSON output: "ok", "short", ...

// One JSON object on one line, with the fields path, header, width, height, expected_bytes,
// actual_bytes, status and message; unknown fields are null.
std::string toJson(const PairInspection& pair);

// A short block for people.
std::string toText(const PairInspection& pair);

}  // namespace lrgb

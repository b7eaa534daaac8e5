// What can be known about a pair without decoding it: the header file, the size it gives, the
// bytes that size needs, the pixel file's real size, and a verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reader {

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

    // A pixel file of no bytes at all decodes (the host shows it black), but the tools refuse
    // it, with this message: an empty file is a failed copy far more often than a black picture.
    bool pixelsEmpty() const { return decodable() && actualBytes == std::uint64_t{0}; }
    static constexpr const char* kPixelsEmptyMessage = "the pixel file is empty (0 bytes)";
};

PairInspection inspectPair(const std::string& pixelPath);

// The verdict's name wherever a program shows it: "ok", "short", "header_missing", ...
const char* statusName(PairStatus status);

// A pair can be opened from either of its files. A path ending in ".ipr" (any case) names a
// header file: its pixel file is the same name ending in ".rgb", else ".RGB", else (when neither
// exists) ".rgb", which the inspection then reports missing. Any other path is the pixel file.
std::string pixelPathForEither(const std::string& path);

}  // namespace reader

// The two forms `lrgb info` prints a pair's inspection in.
#pragma once

#include "reader/PairInspection.h"

#include <cstddef>
#include <string>

namespace engine {

// One JSON object on one line, with the fields path, header, width, height, expected_bytes,
// actual_bytes, status and message; unknown fields are null.
std::string toJson(const reader::PairInspection& pair);

// A short block for people.
std::string toText(const reader::PairInspection& pair);

// What a run over many names found: pairs, of which so many ok, and the names that were no pair.
struct EntryCount {
    std::size_t pairs = 0, ok = 0, folders = 0, pictures = 0, others = 0;
    void add(const reader::PairInspection& pair);
    // "5 pairs: 3 ok, 2 not ok", then, when some names were no pair, "; not pairs: 1 folder,
    // 2 pictures, 1 other file".
    std::string summary() const;
};

}  // namespace engine

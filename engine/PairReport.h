// The two forms `lrgb info` prints a pair's inspection in.
#pragma once

#include "reader/PairInspection.h"

#include <string>

namespace engine {

// One JSON object on one line, with the fields path, header, width, height, expected_bytes,
// actual_bytes, status and message; unknown fields are null.
std::string toJson(const reader::PairInspection& pair);

// A short block for people.
std::string toText(const reader::PairInspection& pair);

}  // namespace engine

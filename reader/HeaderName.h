#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace reader {

// The header file sits beside the pixel file: the path's last four bytes give way to ".ipr".
// Bytes, not characters, and no dot is looked for ("shot.jpeg" -> "shot..ipr"), so a name in a
// multi-byte code page keeps its length. Empty when the path has fewer than four bytes.
std::optional<std::string> headerNameFor(std::string_view pixelPath);

}  // namespace reader

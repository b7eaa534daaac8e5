// The command line's own words, added to the library's messages where a user can go on from
// them: an option, a command, another format. Not used by the library, whose messages name no
// option or command of any front end.
#pragma once

#include "layouts/OutputFormats.h"
#include "runtime/Failure.h"

#include <optional>
#include <string>

namespace cli {

inline constexpr const char* kAllowLarge = "--allow-large";
inline constexpr const char* kOutputOption = "-o";
inline constexpr const char* kPackHint = "lrgb pack makes a pair from a picture";

// The failure's detail, and where the image is too large for the output's format, the formats
// that hold it ("; choose png or ppm").
std::string withHint(const runtime::Failure& failure, std::optional<layouts::ImageFormat> output);

}  // namespace cli

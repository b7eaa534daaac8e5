// The tools' paths on Windows: held as UTF-8 everywhere inside, turned into UTF-16 at each call
// into the system, so every name the file system can hold can be named.
#pragma once

#if defined(_WIN32)
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Invalid sequences become U+FFFD either way.
std::wstring wideText(std::string_view utf8);
std::string utf8Text(std::wstring_view wide);

// `utf8` for a wide file-system call. A path whose full form is too long for the plain calls
// (MAX_PATH, less the 12 characters CreateDirectoryW keeps for a file name) is made absolute
// and given the \\?\ prefix, which lifts that limit.
std::wstring widePath(const std::string& utf8);

// Text out, UTF-8 inside, to stdout or stderr. A console is given UTF-16, which it shows
// whatever its code page (932 on a Japanese Windows); a redirected stream gets the UTF-8 bytes.
void writeText(std::FILE* stream, std::string_view utf8);

}  // namespace platform
#endif

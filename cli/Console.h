// The command line's text out: UTF-8 inside, UTF-16 to a Windows console; its exit statuses.
// Not used by the library: its messages carry no command-line words of their own.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void writeText(std::FILE* stream, const std::string& text);
#if defined(__MINGW32__)
__attribute__((format(gnu_printf, 2, 3)))
#elif defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void printTo(std::FILE* stream, const char* format, ...);
// Standard output flushed, and whether all that went to it arrived (a full disk, a closed pipe).
bool stdoutWritten();
bool stderrIsTerminal();
// Says so and is true when "-" is among the paths: a pair is two files, so neither can come
// through a pipe.
bool refusesStandardStreams(const std::vector<std::string>& paths);

}  // namespace cli

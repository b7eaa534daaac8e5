/*
 * Formats and writes the program's messages through one text writer, and checks that standard
 * output took them, whether stderr is a terminal, and whether a path names a standard stream.
 */
#include "Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#if defined(_WIN32)
#include "platform/WidePaths.h"

#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {

// Text out, UTF-8 inside. A Windows console is given UTF-16, which it shows whatever its code
// page; a redirected stream gets the UTF-8 bytes.
void writeText(std::FILE* stream, const std::string& text) {
#if defined(_WIN32)
    platform::writeText(stream, text);
#else
    std::fwrite(text.data(), 1, text.size(), stream);
#endif
}

void printTo(std::FILE* stream, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // Measuring uses up the first list, so the second pass needs its own copy.
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (length > 0) {
        // The extra byte holds vsnprintf's terminating null: "abc" measures 3, takes 4, and is cut
        // back to 3.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
        writeText(stream, text);
    }
    va_end(again);
}

bool stdoutWritten() {
    // The flush brings out errors on text still buffered; the error flag keeps those of earlier
    // writes.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    printTo(stderr, "lrgb: cannot write to standard output: %s\n", std::strerror(errno));
    return false;
}

#if defined(_WIN32)
bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
#else
bool stderrIsTerminal() { return isatty(STDERR_FILENO) != 0; }
#endif

bool refusesStandardStreams(const std::vector<std::string>& paths) {
    // Only an exact "-" matches, so an empty, unset path passes.
    if (std::find(paths.begin(), paths.end(), "-") == paths.end()) return false;
    printTo(stderr, "lrgb: -: standard input and output are not supported: a pair is two files\n");
    return true;
}

}  // namespace cli

// The module's file opening: the path is the host's own bytes, handed to the system's ANSI
// functions as they are, so the host's code page decides what they name.
#include "Platform.h"

#include <windows.h>

namespace platform {

PixelFile::PixelFile(const char* path) {
    HFILE file = _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) return;
    handle_ = file;
    open_ = true;
}

// Text mode: the run-time folds CR LF and ends the text at Ctrl-Z, as the host's other readers
// see a header.
std::FILE* openTextFile(const char* path) { return std::fopen(path, "rt"); }

}  // namespace platform

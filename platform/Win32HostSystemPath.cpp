// Apart from Win32HostPaths.cpp so that the module, which never asks std::filesystem nor for a
// file name, does not carry this code.
#include "Platform.h"

#include <windows.h>

namespace platform {

std::filesystem::path systemPath(const std::string& path) { return path; }

std::size_t fileNameStart(const std::string& path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (IsDBCSLeadByte(static_cast<BYTE>(path[i])))
            ++i;  // its trail byte is no separator
        else if (path[i] == '\\' || path[i] == '/')
            start = i + 1;
    }
    return start;
}

}  // namespace platform

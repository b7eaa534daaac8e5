// Apart from Win32HostPaths.cpp so that the module, which never asks std::filesystem, does not
// carry its code.
#include "Platform.h"

namespace platform {

std::filesystem::path systemPath(const std::string& path) { return path; }

}  // namespace platform

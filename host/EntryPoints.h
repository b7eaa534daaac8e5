// host/: the boundary with Tulvo, for L_RGB.dll alone; uses reader/ and platform/.
// The five exports, cdecl, each returning 1 or 0. Each reads only its leading arguments, so
// extra arguments from the host change nothing. Names and ordinals are fixed in L_RGB.def.
#pragma once

#include "HostRecords.h"

#include <cstdint>

// The host calls with a stack only 4-byte aligned; realigning at the boundary lets everything
// inside keep the compiler's 16-byte assumption.
#if defined(_WIN32) && defined(__i386__)
#define LRGB_ENTRY __attribute__((force_align_arg_pointer)) LRGB_CDECL
#else
#define LRGB_ENTRY LRGB_CDECL
#endif

extern "C" {
std::int32_t LRGB_ENTRY ReadFileInfo(std::int32_t hostValue, host::FormatInfoRecord* info);
std::int32_t LRGB_ENTRY ReadFileGetSize(std::int32_t hostValue, const char* path, host::ImageSizeRecord* size);
std::int32_t LRGB_ENTRY ReadFileExec(std::int32_t hostValue, const char* path, host::ImageSizeRecord* size,
                                     std::int32_t hostValue2, std::int32_t hostValue3, host::RowSink* sink);
std::int32_t LRGB_ENTRY ReadFileInit();
std::int32_t LRGB_ENTRY ReadFileDllInfo(std::int32_t hostValue, host::DllInfoRecord* info);
}

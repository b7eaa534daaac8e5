#include "Platform.h"

#include <windows.h>

namespace platform {

namespace {
// Movable and zero-initialised: the block the host's own readers hand out.
constexpr UINT kRowBlockFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;
static_assert(kRowBlockFlags == 0x42);
}  // namespace

ZeroedBlock::ZeroedBlock(std::size_t bytes) {
    HGLOBAL handle = GlobalAlloc(kRowBlockFlags, bytes);
    if (handle == nullptr) return;
    data_ = static_cast<std::uint8_t*>(GlobalLock(handle));
    if (data_ == nullptr) GlobalFree(handle);
}

ZeroedBlock::~ZeroedBlock() {
    if (data_ == nullptr) return;
    HGLOBAL handle = GlobalHandle(data_);
    GlobalUnlock(handle);
    GlobalFree(handle);
}

// The process heap, not global memory: the host never sees this block, and it needs no handle.
ScratchBlock::ScratchBlock(std::size_t bytes) : bytes_(bytes) {
    if (bytes > 0) data_ = static_cast<std::uint8_t*>(HeapAlloc(GetProcessHeap(), 0, bytes));
}

ScratchBlock::~ScratchBlock() {
    if (data_ != nullptr) HeapFree(GetProcessHeap(), 0, data_);
}

// The PixelFile is opened by Win32HostPaths.cpp (the module's, with the host's bytes) or by
// Win32WidePaths.cpp (the tools', from UTF-8); both hold a file handle, as _lopen's HFILE is.
PixelFile::~PixelFile() {
    if (open_) _lclose(static_cast<HFILE>(handle_));
}

std::size_t PixelFile::read(void* into, std::size_t count) {
    // _lread takes a UINT count, which on Win32 is as wide as size_t.
    UINT got = _lread(static_cast<HFILE>(handle_), into, static_cast<UINT>(count));
    return got == static_cast<UINT>(HFILE_ERROR) ? 0 : got;
}

std::size_t PixelFile::readAt(std::uint64_t offset, void* into, std::size_t count) {
    // _llseek stops at 2 GiB; an _lopen handle is a file handle, which SetFilePointerEx takes.
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    if (offset > 0x7FFFFFFFFFFFFFFFull ||
        !SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), position, nullptr, FILE_BEGIN))
        return 0;
    return read(into, count);
}

}  // namespace platform

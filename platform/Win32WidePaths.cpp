// The tools' file opening on Windows: UTF-8 paths through the wide functions (see WidePaths.h).
#include "Platform.h"
#include "WidePaths.h"

#include <windows.h>

namespace platform {

namespace {
// MAX_PATH is 260, so this is 248, compared with a length that counts the terminating null.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;
}  // namespace

// The first call only measures and the second fills. The explicit size keeps a terminator out of
// the count, and empty text returns early because the API rejects a zero length.
std::wstring wideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
    return wide;
}

std::string utf8Text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int count = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), count, nullptr, nullptr);
    return utf8;
}

std::wstring widePath(const std::string& utf8) {
    std::wstring wide = wideText(utf8);
    if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed <= kPlainPathLimit) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    // Success returns the length without the null, so a result of `needed` or more means the
    // buffer was too small.
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    // A share such as \\server\dir becomes \\?\UNC\server\dir.
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

void writeText(std::FILE* stream, std::string_view utf8) {
    const HANDLE console = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or pipe, which then gets the UTF-8 bytes unchanged.
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        // Text still buffered in the stream would otherwise appear after this write, which
        // bypasses it.
        std::fflush(stream);
        const std::wstring wide = wideText(utf8);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

// As the module's _lopen(OF_READ | OF_SHARE_DENY_WRITE), which is this call.
PixelFile::PixelFile(const char* path) {
    HANDLE file = CreateFileW(widePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = reinterpret_cast<std::intptr_t>(file);
    open_ = true;
}

// Text mode, as the module reads a header.
std::FILE* openTextFile(const char* path) { return _wfopen(widePath(path).c_str(), L"rt"); }

std::filesystem::path systemPath(const std::string& path) { return widePath(path); }

// No lead-byte check is needed: in UTF-8 every byte of a multibyte character is 0x80 or above, so
// none matches a separator.
std::size_t fileNameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

}  // namespace platform

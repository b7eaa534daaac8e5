// Loads a reader module the way the Tulvo host does, asks it to describe itself, sizes and
// decodes one pixel file through it, and writes what the row callback delivered to a BMP.
// Tulvo is an ANSI program: it hands its modules paths in the ANSI code page (932 on a Japanese
// Windows), which is what this does with the image's name. Everything else it names, and all
// it prints, goes through UTF-16, so a console shows it whatever its code page.
#include "host/HostRecords.h"
#include "layouts/BmpFormat.h"
#include "platform/WidePaths.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DllInfoFn = std::int32_t(__cdecl*)(std::int32_t, host::DllInfoRecord*);
using InfoFn = std::int32_t(__cdecl*)(std::int32_t, host::FormatInfoRecord*);
using InitFn = std::int32_t(__cdecl*)();
using GetSizeFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*);
using ExecFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*, std::int32_t, std::int32_t,
                                      host::RowSink*);

int fail(const std::string& message) {
    platform::writeText(stderr, "host-standin: " + message + "\n");
    return 1;
}

void say(const std::string& line) { platform::writeText(stdout, line + "\n"); }

// The description is Shift-JIS whatever the system's code page; it is shown as text.
std::string fromCodePage932(const char* text) {
    int wide = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
    if (wide <= 0) return text;
    std::vector<wchar_t> w(static_cast<std::size_t>(wide));
    MultiByteToWideChar(932, 0, text, -1, w.data(), wide);
    int narrow = WideCharToMultiByte(CP_UTF8, 0, w.data(), -1, nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return text;
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), -1, out.data(), narrow, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(narrow - 1));
    return out;
}

// The path as the host passes it: in the ANSI code page, none when a character has no place
// there (a host could not name that file to its modules at all).
std::optional<std::string> ansiPath(const std::wstring& path) {
    if (path.empty()) return std::string();
    const int size = static_cast<int>(path.size());
    BOOL lost = FALSE;
    const int count = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, nullptr, 0, nullptr, &lost);
    if (count <= 0 || lost) return std::nullopt;
    std::string ansi(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.data(), size, ansi.data(), count, nullptr, nullptr);
    return ansi;
}

class Module {
public:
    explicit Module(const std::string& path) : handle_(LoadLibraryW(platform::wideText(path).c_str())) {}
    ~Module() {
        if (handle_ != nullptr) FreeLibrary(handle_);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
    }

private:
    HMODULE handle_;
};

// Rows go straight to a temporary file beside the output, renamed into place only when the
// whole image has arrived.
class BmpOutput {
public:
    // The row buffer comes first: when it cannot be had, no file has been made.
    BmpOutput(std::string path, std::int32_t width)
        : path_(std::move(path)),
          partial_(path_ + ".part"),
          padded_(static_cast<std::size_t>(layouts::bmp::rowStride(static_cast<std::uint32_t>(width))), 0),
          file_(_wfopen(platform::widePath(partial_).c_str(), L"wb")) {}
    ~BmpOutput() {
        if (file_ != nullptr) std::fclose(file_);
        if (!committed_) _wremove(platform::widePath(partial_).c_str());
    }
    BmpOutput(const BmpOutput&) = delete;
    BmpOutput& operator=(const BmpOutput&) = delete;

    bool write(const void* bytes, std::size_t count) {
        ok_ = ok_ && file_ != nullptr && std::fwrite(bytes, 1, count, file_) == count;
        return ok_;
    }
    void writeRow(const std::uint8_t* pixels, std::size_t bytes) {
        std::memcpy(padded_.data(), pixels, bytes);
        write(padded_.data(), padded_.size());
    }
    bool commit() {
        if (file_ == nullptr || std::fclose(file_) != 0) ok_ = false;
        file_ = nullptr;
        committed_ = ok_ && MoveFileExW(platform::widePath(partial_).c_str(), platform::widePath(path_).c_str(),
                                        MOVEFILE_REPLACE_EXISTING) != 0;
        return committed_;
    }

private:
    std::string path_, partial_;
    std::vector<std::uint8_t> padded_;
    std::FILE* file_;
    bool ok_ = true, committed_ = false;
};

// The callback has no context argument, so it finds the decode in progress here.
struct Decode {
    BmpOutput* out;
    std::int32_t width, height;
    std::int32_t nextRow = 0;
    std::string problem;
};
thread_local Decode* current = nullptr;

std::int32_t __cdecl putRow(std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn, std::uint8_t* pixels,
                            std::int32_t reserved) {
    Decode& d = *current;
    if (d.problem.empty() && (row != d.nextRow || firstColumn != 0 || lastColumn != d.width - 1 || reserved != 0))
        d.problem = "callback " + std::to_string(d.nextRow) + " got row " + std::to_string(row) + ", columns " +
                    std::to_string(firstColumn) + " to " + std::to_string(lastColumn) + ", last argument " +
                    std::to_string(reserved);
    ++d.nextRow;
    if (d.problem.empty() && row < d.height) d.out->writeRow(pixels, static_cast<std::size_t>(d.width) * 3);
    return 1;
}

}  // namespace

// The arguments as UTF-16 (built with -municode), held as UTF-8 (see platform/WidePaths.h).
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(platform::utf8Text(argv[i]));
    std::string modulePath = "L_RGB.dll";
    if (args.size() >= 2 && args[0] == "--module") {
        modulePath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        platform::writeText(stderr,
                            "usage: host-standin [--module READER.dll] IMAGE.rgb OUTPUT.bmp\n"
                            "Opens IMAGE through a reader module as the Tulvo host does and writes the rows\n"
                            "it delivers to OUTPUT as a 24-bit BMP.\n");
        return 2;
    }
    const std::string& image = args[0];
    const std::string& output = args[1];
    const std::optional<std::string> hostPath = ansiPath(platform::wideText(image));
    if (!hostPath)
        return fail(image + ": the ANSI code page (" + std::to_string(GetACP()) +
                    ") cannot hold this name, so a host cannot hand it to its modules");

    Module module(modulePath);
    if (!module) return fail("cannot load the reader module " + modulePath);
    const auto dllInfo = module.get<DllInfoFn>("ReadFileDllInfo");
    const auto info = module.get<InfoFn>("ReadFileInfo");
    const auto init = module.get<InitFn>("ReadFileInit");
    const auto getSize = module.get<GetSizeFn>("ReadFileGetSize");
    const auto exec = module.get<ExecFn>("ReadFileExec");
    if (!dllInfo || !info || !init || !getSize || !exec)
        return fail(modulePath + " lacks one of the five ReadFile entry points");

    host::DllInfoRecord dll{};
    host::FormatInfoRecord format{};
    if (init() != 1 || dllInfo(0, &dll) != 1 || info(0, &format) != 1)
        return fail(modulePath + " refused to describe itself");
    say("module:      " + modulePath);
    say("description: " + fromCodePage932(dll.description));
    say(std::string("file type:   *.") + format.extension + ", \"" + format.formatName + "\", options " +
        std::to_string(format.formatOptions[0]) + " " + std::to_string(format.formatOptions[1]) + " " +
        std::to_string(format.formatOptions[2]) + " " + std::to_string(format.formatOptions[3]));

    host::ImageSizeRecord size{};
    if (getSize(0, hostPath->c_str(), &size) != 1) return fail(image + ": the module cannot read its size");
    say("image:       " + image + ", " + std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
        std::to_string(size.bitsPerPixel) + " bits per pixel, kind " + std::to_string(size.imageKind));
    const auto header = layouts::bmp::header(size.width, size.height);
    if (!header) return fail(image + ": a BMP cannot hold an image of this size");

    std::optional<BmpOutput> made;
    try {
        made.emplace(output, size.width);
    } catch (const std::exception&) {  // bad_alloc, or length_error past what a vector can hold
        return fail(image + ": not enough memory for one BMP row of " + std::to_string(size.width) + " pixels (" +
                    std::to_string(layouts::bmp::rowStride(static_cast<std::uint32_t>(size.width))) + " bytes)");
    }
    BmpOutput& out = *made;
    out.write(header->data(), header->size());
    Decode decode{&out, size.width, size.height, 0, {}};
    current = &decode;
    host::RowSink sink{&putRow};
    const std::int32_t result = exec(0, hostPath->c_str(), &size, 0, 0, &sink);
    current = nullptr;
    if (result != 1) return fail(image + ": the module could not decode it");
    if (!decode.problem.empty()) return fail(image + ": " + decode.problem);
    if (decode.nextRow != size.height)
        return fail(image + ": " + std::to_string(decode.nextRow) + " rows arrived, " + std::to_string(size.height) +
                    " expected");
    if (!out.commit()) return fail(output + ": cannot write the BMP");
    say("decoded:     " + std::to_string(decode.nextRow) + " rows through the row callback -> " + output);
    return 0;
}

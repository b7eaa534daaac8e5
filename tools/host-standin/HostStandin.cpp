// Loads a reader module the way the Tulvo host does, asks it to describe itself, sizes and
// decodes one pixel file through it, and writes what the row callback delivered to a BMP.
#include "host/HostRecords.h"
#include "tools/common/BmpFormat.h"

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
using ExecFn = std::int32_t(__cdecl*)(std::int32_t, const char*, host::ImageSizeRecord*, std::int32_t,
                                      std::int32_t, host::RowSink*);

int fail(const std::string& message) {
    std::fprintf(stderr, "host-standin: %s\n", message.c_str());
    return 1;
}

// The description is Shift-JIS; the terminal gets UTF-8.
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

class Module {
public:
    explicit Module(const char* path) : handle_(LoadLibraryA(path)) {}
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
        : path_(std::move(path)), partial_(path_ + ".part"),
          padded_(static_cast<std::size_t>(bmp::rowStride(static_cast<std::uint32_t>(width))), 0),
          file_(std::fopen(partial_.c_str(), "wb")) {}
    ~BmpOutput() {
        if (file_ != nullptr) std::fclose(file_);
        if (!committed_) std::remove(partial_.c_str());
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
        committed_ = ok_ && MoveFileExA(partial_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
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

std::int32_t __cdecl putRow(std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn,
                            std::uint8_t* pixels, std::int32_t reserved) {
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

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string modulePath = "L_RGB.dll";
    if (args.size() >= 2 && args[0] == "--module") {
        modulePath = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: host-standin [--module READER.dll] IMAGE.rgb OUTPUT.bmp\n"
                             "Opens IMAGE through a reader module as the Tulvo host does and writes the rows\n"
                             "it delivers to OUTPUT as a 24-bit BMP.\n");
        return 2;
    }
    const std::string& image = args[0];
    const std::string& output = args[1];
    SetConsoleOutputCP(CP_UTF8);

    Module module(modulePath.c_str());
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
    std::printf("module:      %s\n", modulePath.c_str());
    std::printf("description: %s\n", fromCodePage932(dll.description).c_str());
    std::printf("file type:   *.%s, \"%s\", options %d %d %d %d\n", format.extension, format.formatName,
                format.formatOptions[0], format.formatOptions[1], format.formatOptions[2],
                format.formatOptions[3]);

    host::ImageSizeRecord size{};
    if (getSize(0, image.c_str(), &size) != 1) return fail(image + ": the module cannot read its size");
    std::printf("image:       %s, %d x %d, %d bits per pixel, kind %d\n", image.c_str(), size.width, size.height,
                size.bitsPerPixel, size.imageKind);
    const auto header = bmp::header(size.width, size.height);
    if (!header) return fail(image + ": a BMP cannot hold an image of this size");

    std::optional<BmpOutput> made;
    try {
        made.emplace(output, size.width);
    } catch (const std::exception&) {  // bad_alloc, or length_error past what a vector can hold
        return fail(image + ": not enough memory for one BMP row of " + std::to_string(size.width) + " pixels (" +
                    std::to_string(bmp::rowStride(static_cast<std::uint32_t>(size.width))) + " bytes)");
    }
    BmpOutput& out = *made;
    out.write(header->data(), header->size());
    Decode decode{&out, size.width, size.height, 0, {}};
    current = &decode;
    host::RowSink sink{&putRow};
    const std::int32_t result = exec(0, image.c_str(), &size, 0, 0, &sink);
    current = nullptr;
    if (result != 1) return fail(image + ": the module could not decode it");
    if (!decode.problem.empty()) return fail(image + ": " + decode.problem);
    if (decode.nextRow != size.height)
        return fail(image + ": " + std::to_string(decode.nextRow) + " rows arrived, " +
                    std::to_string(size.height) + " expected");
    if (!out.commit()) return fail(output + ": cannot write the BMP");
    std::printf("decoded:     %d rows through the row callback -> %s\n", decode.nextRow, output.c_str());
    return 0;
}

// Loads the built L_RGB.dll the way the host does: the exports as the host declares them, a
// recording row callback and FF-prefilled records.
#pragma once

#include "host/HostRecords.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace host_harness {

// Every export as the host declares it: cdecl, 32-bit arguments, and room for extra arguments
// the host may push, which the module must ignore.
using DllInfoFn = std::int32_t(__cdecl*)(std::int32_t, void*, std::int32_t, std::int32_t);
using InfoFn = std::int32_t(__cdecl*)(std::int32_t, void*, std::int32_t, std::int32_t);
using InitFn = std::int32_t(__cdecl*)(std::int32_t, std::int32_t, std::int32_t);
using GetSizeFn = std::int32_t(__cdecl*)(std::int32_t, const char*, void*, std::int32_t);
using ExecFn = std::int32_t(__cdecl*)(std::int32_t, const char*, void*, std::int32_t, std::int32_t, host::RowSink*,
                                      std::int32_t, std::int32_t);

inline std::string moduleBesideThisProgram() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    return path.substr(0, path.find_last_of("\\/") + 1) + "L_RGB.dll";
}

class LoadedModule {
public:
    LoadedModule() : module_(LoadLibraryA(moduleBesideThisProgram().c_str())) {}
    ~LoadedModule() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    HMODULE handle() const { return module_; }
    FARPROC byName(const char* name) const { return GetProcAddress(module_, name); }
    FARPROC byOrdinal(WORD ordinal) const {
        return GetProcAddress(module_, reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(ordinal)));
    }
    template <typename Fn>
    Fn get(const char* name) const {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(byName(name)));
    }

private:
    HMODULE module_;
};

struct CallbackRow {
    std::int32_t row, firstColumn, lastColumn, reserved;
    const std::uint8_t* pointer;
    std::vector<std::uint8_t> pixels;
};

// The callback has no context argument, so the rows go to one recorder per test.
struct RowRecorder {
    std::vector<CallbackRow> rows;
    std::function<void()> duringRow;

    std::vector<std::uint8_t> allPixels() const {
        std::vector<std::uint8_t> all;
        for (const auto& r : rows) all.insert(all.end(), r.pixels.begin(), r.pixels.end());
        return all;
    }
};
// thread_local: threads decoding at once each record their own rows.
inline thread_local RowRecorder* recorder = nullptr;

inline std::int32_t __cdecl recordRow(std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn,
                                      std::uint8_t* pixels, std::int32_t reserved) {
    const std::size_t bytes = lastColumn >= 0 ? static_cast<std::size_t>(lastColumn + 1) * 3 : 0;
    recorder->rows.push_back(
        {row, firstColumn, lastColumn, reserved, pixels, std::vector<std::uint8_t>(pixels, pixels + bytes)});
    if (recorder->duringRow) recorder->duringRow();
    return 12345;  // never examined
}

// A host record with bytes to spare on either side, every byte FF, as the tests' "untouched".
template <std::size_t N>
struct Prefilled {
    Prefilled() { bytes.fill(0xFF); }
    std::array<std::uint8_t, N> bytes;
    std::int32_t int32At(std::size_t offset) const {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + offset, 4);
        return v;
    }
    void* data() { return bytes.data(); }
};

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(module.handle(), nullptr) << "cannot load " << moduleBesideThisProgram();
        recorder = &rows;
    }
    void TearDown() override { recorder = nullptr; }

    // Writes a pair and returns the pixel file's path.
    std::string pair(const std::string& stem, const std::string& header, const std::vector<std::uint8_t>& pixels) {
        dir.write(stem + ".ipr", header);
        return dir.write(stem + ".rgb", pixels);
    }

    LoadedModule module;
    testing_support::TempDir dir;
    RowRecorder rows;
    DllInfoFn dllInfo = module.get<DllInfoFn>("ReadFileDllInfo");
    InfoFn info = module.get<InfoFn>("ReadFileInfo");
    InitFn init = module.get<InitFn>("ReadFileInit");
    GetSizeFn getSize = module.get<GetSizeFn>("ReadFileGetSize");
    ExecFn exec = module.get<ExecFn>("ReadFileExec");
    host::RowSink sink{&recordRow};
};

}  // namespace host_harness

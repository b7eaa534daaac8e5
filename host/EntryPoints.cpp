/*
 * Answers the host's questions about the module, its format and a picture's size, then delivers
 * the pixels. Size and decode requests go to the reader, whose outcome is folded into 1 or 0.
 * ReadFileExec takes its dimensions from the record it is handed, the same kind ReadFileGetSize
 * fills, and pushes rows through HostRowSink to the host's callback. Nothing is kept here between
 * calls.
 */
#include "EntryPoints.h"

#include "reader/DecodeRows.h"
#include "reader/HeaderFile.h"

#include <cstring>

#include <windows.h>

namespace {

constexpr std::int32_t kSuccess = 1;
constexpr std::int32_t kFailure = 0;

// Named by type in the decode, so each row costs the host's callback and no virtual call.
class HostRowSink {
public:
    explicit HostRowSink(host::PutRow putRow) : putRow_(putRow) {}
    // Columns are inclusive, so a row 640 pixels wide goes out as 0 to 639. True is returned
    // whatever the callback answers, so the host cannot stop a decode through it.
    bool takeRow(std::int32_t row, std::int32_t lastColumn, std::uint8_t* pixels) {
        putRow_(row, 0, lastColumn, pixels, 0);
        return true;
    }

private:
    host::PutRow putRow_;
};

}  // namespace

extern "C" {

std::int32_t LRGB_ENTRY ReadFileDllInfo(std::int32_t, host::DllInfoRecord* info) {
    info->dllKind = 0;
    std::memcpy(info->description, host::kModuleDescription, sizeof host::kModuleDescription);
    return kSuccess;
}

std::int32_t LRGB_ENTRY ReadFileInfo(std::int32_t, host::FormatInfoRecord* info) {
    std::memcpy(info->extension, host::kExtension, sizeof host::kExtension);
    std::memcpy(info->formatName, host::kFormatName, sizeof host::kFormatName);
    std::memcpy(info->formatOptions, host::kFormatOptions, sizeof host::kFormatOptions);
    return kSuccess;
}

std::int32_t LRGB_ENTRY ReadFileInit() { return kSuccess; }

std::int32_t LRGB_ENTRY ReadFileGetSize(std::int32_t, const char* path, host::ImageSizeRecord* size) {
    if (size == nullptr) return kFailure;
    // A C++ exception must not unwind through the C interface into the host, so it becomes a 0.
    try {
        const reader::HeaderReading reading = reader::readImageSize(path);
        // Returns before the first write, so a refused file leaves the host's record as it was.
        if (reading.status != reader::HeaderStatus::ok) return kFailure;
        size->imageKind = host::kImageKind;
        size->width = reading.size.width;
        size->height = reading.size.height;
        size->bitsPerPixel = host::kBitsPerPixel;
        return kSuccess;
    } catch (...) {
        return kFailure;
    }
}

std::int32_t LRGB_ENTRY ReadFileExec(std::int32_t, const char* path, host::ImageSizeRecord* size, std::int32_t,
                                     std::int32_t, host::RowSink* sink) {
    if (sink == nullptr) return kFailure;
    try {
        // Read once: the host changing the record during the decode has no effect.
        const std::int32_t width = size->width;
        const std::int32_t height = size->height;
        HostRowSink rows(sink->putRow);
        const reader::DecodeStatus status = reader::decodePixelFileInto(path, width, height, rows);
        return status == reader::DecodeStatus::delivered ? kSuccess : kFailure;
    } catch (...) {
        return kFailure;
    }
}

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

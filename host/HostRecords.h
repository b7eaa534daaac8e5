// Records the host allocates and hands over by pointer. 32-bit little-endian signed integers,
// NUL-terminated 8-bit text. The module writes only the bytes named here; every other byte
// keeps what the host put there, so fields are written with exact lengths, never whole arrays.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define LRGB_CDECL __cdecl
#else
#define LRGB_CDECL
#endif

namespace host {

// Offset 0 int32 dllKind (0); offset 4 description, 34 bytes of Shift-JIS and a NUL.
struct DllInfoRecord {
    std::int32_t dllKind;
    char description[35];
};
static_assert(offsetof(DllInfoRecord, dllKind) == 0);
static_assert(offsetof(DllInfoRecord, description) == 4);

// Offset 0 extension ("rgb", no dot), 256 formatName, 512 four int32 options (0, 0, 0, 1).
struct FormatInfoRecord {
    char extension[256];
    char formatName[256];
    std::int32_t formatOptions[4];
};
static_assert(offsetof(FormatInfoRecord, extension) == 0);
static_assert(offsetof(FormatInfoRecord, formatName) == 256);
static_assert(offsetof(FormatInfoRecord, formatOptions) == 512);
static_assert(sizeof(FormatInfoRecord) == 528);

// Offsets 0-11 belong to the host; 12 imageKind (1), 16 width, 20 height, 24 bitsPerPixel (24).
struct ImageSizeRecord {
    std::int32_t hostWords[3];
    std::int32_t imageKind;
    std::int32_t width;
    std::int32_t height;
    std::int32_t bitsPerPixel;
};
static_assert(offsetof(ImageSizeRecord, hostWords) == 0);
static_assert(offsetof(ImageSizeRecord, imageKind) == 12);
static_assert(offsetof(ImageSizeRecord, width) == 16);
static_assert(offsetof(ImageSizeRecord, height) == 20);
static_assert(offsetof(ImageSizeRecord, bitsPerPixel) == 24);
static_assert(sizeof(ImageSizeRecord) == 28);

// The row callback: row number, first column (0), last column (width - 1), blue-green-red
// pixels valid until it returns, and a 0. Its result is ignored.
using PutRow = std::int32_t(LRGB_CDECL*)(std::int32_t row, std::int32_t firstColumn, std::int32_t lastColumn,
                                         std::uint8_t* pixels, std::int32_t reserved);

// Only the first field is the module's business; whatever follows is the host's.
struct RowSink {
    PutRow putRow;
};
static_assert(offsetof(RowSink, putRow) == 0);

// Shift-JIS (code page 932) for "Tulvo用のRGB読み込みDLL by dolvent". The literal is split
// so that no hex escape swallows the letter after it.
inline constexpr char kModuleDescription[] =
    "Tulvo"
    "\x97\x70\x82\xCC"
    "RGB"
    "\x93\xC7\x82\xDD\x8D\x9E\x82\xDD"
    "DLL by dolvent";
static_assert(sizeof(kModuleDescription) == sizeof(DllInfoRecord::description));

inline constexpr char kExtension[] = "rgb";
inline constexpr char kFormatName[] = "FujiFilm Standard Format";
inline constexpr std::int32_t kFormatOptions[4] = {0, 0, 0, 1};
inline constexpr std::int32_t kImageKind = 1;
inline constexpr std::int32_t kBitsPerPixel = 24;

}  // namespace host

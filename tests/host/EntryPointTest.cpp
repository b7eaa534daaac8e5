// Drives the built L_RGB.dll only through its exports, as the host does.
#include "BlockBoundaryCases.h"
#include "HostHarness.h"
#include "StackOffsetCall.h"
#include "host/Version.h"

#include <algorithm>

namespace {

using namespace host_harness;
using testing_support::expectedRows;
using testing_support::patternedPixels;

// Checks that a name and its ordinal resolve to the same address. The null check comes first
// because two failed lookups would compare equal. Ordinal 6 must be empty, so an export added
// right after the fifth shows up here.
TEST_F(EntryPointTest, ExportsEachEntryPointByNameAndOrdinal) {
    const std::pair<const char*, WORD> exports[] = {
        {"ReadFileInfo", 1}, {"ReadFileGetSize", 2}, {"ReadFileExec", 3}, {"ReadFileInit", 4}, {"ReadFileDllInfo", 5}};
    for (const auto& [name, ordinal] : exports) {
        ASSERT_NE(module.byName(name), nullptr) << name;
        EXPECT_EQ(module.byName(name), module.byOrdinal(ordinal)) << name << " @" << ordinal;
    }
    EXPECT_EQ(module.byOrdinal(6), nullptr);
}

// Returns one string from a version block, or an empty string when the key is absent or its value
// has no length. The key fixes a single language and code page table, so strings stored under
// another table read as empty. VerQueryValueA hands back a pointer into the block, hence the copy
// into a std::string.
std::string versionString(const std::vector<char>& block, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(block.data(), key.c_str(), &value, &length) || length == 0) return {};
    return std::string(static_cast<const char*>(value));
}

TEST_F(EntryPointTest, CarriesTheVersionResourceUsersSeeInProperties) {
    const std::string path = moduleBesideThisProgram();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    EXPECT_EQ(versionString(block, "OriginalFilename"), "L_RGB.dll");
    EXPECT_EQ(versionString(block, "FileVersion"), LRGB_VERSION_STRING);
    EXPECT_EQ(versionString(block, "ProductName"), LRGB_PRODUCT_NAME);
    EXPECT_EQ(versionString(block, "FileDescription"), LRGB_FILE_DESCRIPTION);
}

// Record layout: an int32 at 0, the text at 4 to 37, its terminator at 38, and nothing written
// from 39 on. The second pass repeats the call on a record already filled, which must come out the
// same.
TEST_F(EntryPointTest, DllInfoWritesKindAndDescriptionOnly) {
    const std::uint8_t description[] = {'T',  'u',  'l',  'v',  'o',  0x97, 0x70, 0x82, 0xCC, 'R', 'G', 'B',
                                        0x93, 0xC7, 0x82, 0xDD, 0x8D, 0x9E, 0x82, 0xDD, 'D',  'L', 'L', ' ',
                                        'b',  'y',  ' ',  'd',  'o',  'l',  'v',  'e',  'n',  't'};
    // The offsets below rest on this length: 4 + 34 = 38 is where the terminator must be.
    static_assert(sizeof description == 34);
    Prefilled<128> record;
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(dllInfo(0x1234, record.data(), 0x55, 0x66), 1);
        EXPECT_EQ(record.int32At(0), 0);
        EXPECT_EQ(std::memcmp(record.bytes.data() + 4, description, 34), 0);
        EXPECT_EQ(record.bytes[38], 0);
        for (std::size_t i = 39; i < record.bytes.size(); ++i) ASSERT_EQ(record.bytes[i], 0xFF) << i;
    }
}

// Two fixed-width text fields of 256 bytes, then four int32 values at 512 to 527. The bytes behind
// each terminator must keep their prefill, so a write that pads out the whole field would fail.
TEST_F(EntryPointTest, InfoWritesExtensionNameAndOptionsOnly) {
    Prefilled<600> record;
    for (int call = 0; call < 2; ++call) {
        ASSERT_EQ(info(-1, record.data(), 7, 8), 1);
        EXPECT_EQ(std::memcmp(record.bytes.data(), "rgb", 4), 0);
        // 25 is the 24 characters plus the terminator, so the untouched part of the field starts
        // at 256 + 25 = 281.
        EXPECT_EQ(std::memcmp(record.bytes.data() + 256, "FujiFilm Standard Format", 25), 0);
        for (std::size_t i = 4; i < 256; ++i) ASSERT_EQ(record.bytes[i], 0xFF) << i;
        for (std::size_t i = 281; i < 512; ++i) ASSERT_EQ(record.bytes[i], 0xFF) << i;
        EXPECT_EQ(record.int32At(512), 0);
        EXPECT_EQ(record.int32At(516), 0);
        EXPECT_EQ(record.int32At(520), 0);
        EXPECT_EQ(record.int32At(524), 1);
        for (std::size_t i = 528; i < record.bytes.size(); ++i) ASSERT_EQ(record.bytes[i], 0xFF) << i;
    }
}

TEST_F(EntryPointTest, InitSucceedsWhateverTheHostPasses) {
    EXPECT_EQ(init(0, 0, 0), 1);
    EXPECT_EQ(init(-1, 0x7fffffff, 42), 1);
    // Calls the same address with no arguments at all. Under __cdecl the caller clears the stack,
    // so the argument count may differ without unbalancing it, as long as init does not depend on
    // what it is passed.
    EXPECT_EQ(reinterpret_cast<std::int32_t(__cdecl*)()>(reinterpret_cast<void*>(init))(), 1);
}

// Only the first two numbers of the header count, and the lines after them are ignored. The first
// 12 bytes of the record belong to the host and must survive, as must everything from byte 28 on.
TEST_F(EntryPointTest, GetSizeFillsTheRecordFromTheHeader) {
    const std::string path = pair("photo", "800\n600\n5\n7\nmore text", {});
    Prefilled<40> record;
    ASSERT_EQ(getSize(9, path.c_str(), record.data(), 9), 1);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(record.bytes[i], 0xFF) << "host word byte " << i;
    EXPECT_EQ(record.int32At(12), 1);
    EXPECT_EQ(record.int32At(16), 800);
    EXPECT_EQ(record.int32At(20), 600);
    EXPECT_EQ(record.int32At(24), 24);
    for (std::size_t i = 28; i < 40; ++i) EXPECT_EQ(record.bytes[i], 0xFF) << i;
}

// GetSize does not judge the range of a size; that is left to Exec, which refuses a negative width
// but accepts a height of zero or less as no rows.
TEST_F(EntryPointTest, GetSizeStoresZeroAndNegativeSizesAsRead) {
    const std::string path = pair("odd", "0 -3", {});
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    EXPECT_EQ(record.int32At(16), 0);
    EXPECT_EQ(record.int32At(20), -3);
}

TEST_F(EntryPointTest, GetSizeFailsWithoutTouchingTheRecord) {
    // An empty header, a lone number, a comma as separator, letters stuck to a number, a leading
    // non-number, then one above the largest int32 and one below the smallest.
    const std::string headers[] = {"", "640", "640,480", "640abc 480", "x 1 2", "2147483648 10", "10 -2147483649"};
    // Besides a file that does not exist, these are paths shorter than a four-character extension
    // such as ".rgb", down to the empty path.
    std::vector<std::string> paths = {dir.pathOf("absent.rgb"), "abc", "", "a"};
    int n = 0;
    for (const auto& text : headers) paths.push_back(pair("bad" + std::to_string(n++), text, {}));
    for (const auto& path : paths) {
        Prefilled<28> record;
        EXPECT_EQ(getSize(0, path.c_str(), record.data(), 0), 0) << path;
        for (std::size_t i = 0; i < 28; ++i) ASSERT_EQ(record.bytes[i], 0xFF) << path << " byte " << i;
    }
    // The header is valid here, so the null record alone must cause the failure.
    EXPECT_EQ(getSize(0, pair("good", "1 1", {}).c_str(), nullptr, 0), 0);
}

TEST_F(EntryPointTest, GetSizeTakesPathsLongerThanTwoHundredBytes) {
    // Directory and stem together come to 240 characters however long the temporary directory is:
    // a 40-character directory gets a 200-character stem.
    const std::string stem(240 - dir.path().string().size(), 'n');
    const std::string path = pair(stem, "12 34", {});
    ASSERT_GE(path.size(), 200u);
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    EXPECT_EQ(record.int32At(16), 12);
    EXPECT_EQ(record.int32At(20), 34);
}

// Pins down the callback's arguments for one row. The last column is inclusive, so width 2 gives
// 1, and each pixel's three bytes arrive reversed: 10 20 30 in the file becomes 30 20 10.
TEST_F(EntryPointTest, ExecPassesFiveArgumentsPerRow) {
    const std::string path = pair("two", "2 1", {0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    // The arguments other than path, record and sink get arbitrary non-zero values, which must not
    // affect the result.
    ASSERT_EQ(exec(0x77, path.c_str(), record.data(), 0x88, 0x99, &sink, 0xAA, 0xBB), 1);
    ASSERT_EQ(rows.rows.size(), 1u);
    const CallbackRow& row = rows.rows[0];
    EXPECT_EQ(row.row, 0);
    EXPECT_EQ(row.firstColumn, 0);
    EXPECT_EQ(row.lastColumn, 1);
    EXPECT_EQ(row.reserved, 0);
    EXPECT_EQ(row.pixels, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));
}

// All five rows come through the same pointer, so a row's bytes last only until the next callback.
// The sink has to copy them while it is being called, or the comparison at the end would see one
// row repeated.
TEST_F(EntryPointTest, ExecDeliversEveryRowFromOneBuffer) {
    const auto pixels = patternedPixels(7 * 3 * 5);
    const std::string path = pair("seven", "7 5", pixels);
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    ASSERT_EQ(rows.rows.size(), 5u);
    for (std::int32_t r = 0; r < 5; ++r) {
        EXPECT_EQ(rows.rows[r].row, r);
        EXPECT_EQ(rows.rows[r].lastColumn, 6);
        EXPECT_EQ(rows.rows[r].pointer, rows.rows[0].pointer);
    }
    EXPECT_EQ(rows.allPixels(), expectedRows(pixels, 7, 5));
}

// The hook overwrites width and height with 50 during the callbacks. Exec must work from the
// values it took at the start: reading them again would change the row count from 4 or the last
// column from 0.
TEST_F(EntryPointTest, ExecReadsTheRecordOnlyOnce) {
    const auto pixels = patternedPixels(3 * 4);
    const std::string path = pair("four", "1 4", pixels);
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    rows.duringRow = [&] {
        const std::int32_t changed[2] = {50, 50};
        std::memcpy(record.bytes.data() + 16, changed, sizeof changed);
    };
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    ASSERT_EQ(rows.rows.size(), 4u);
    EXPECT_EQ(rows.rows.back().lastColumn, 0);
}

TEST_F(EntryPointTest, ExecZeroFillsWhatAShortFileLacks) {
    // A 3 by 3 image needs 27 bytes and the file has 11: row 0 is complete, row 1 has two bytes
    // and row 2 has none.
    const auto pixels = patternedPixels(3 * 3 + 2);
    const std::string path = pair("short", "3 3", pixels);
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    ASSERT_EQ(rows.rows.size(), 3u);
    EXPECT_EQ(rows.allPixels(), expectedRows(pixels, 3, 3));
}

// A row here takes 40000 * 3 = 120000 bytes, more than the 100100-byte minimum of the row buffer,
// so the buffer must grow with the width.
TEST_F(EntryPointTest, ExecDecodesRowsWiderThanTheStandardBuffer) {
    const auto pixels = patternedPixels(40000 * 3 * 2);
    const std::string path = pair("wide", "40000 2", pixels);
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    EXPECT_EQ(rows.allPixels(), expectedRows(pixels, 40000, 2));
}

// The module reads in blocks of its own; the host still gets one global-memory row buffer of at
// least 100100 bytes for every row, and the bytes a plain decode gives.
TEST_F(EntryPointTest, ExecDecodesAcrossBlockBoundariesIntoOneGlobalBuffer) {
    for (const auto& c : testing_support::kBlockBoundaryCases) {
        SCOPED_TRACE(c.what);
        const auto pixels = patternedPixels(c.fileBytes);
        const std::string path = pair("block", std::to_string(c.width) + " " + std::to_string(c.height), pixels);
        Prefilled<28> record;
        ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
        // The recorded rows outlive an iteration, and both the hook below and the row count need
        // them to start empty.
        rows.rows.clear();
        SIZE_T bufferBytes = 0;
        rows.duringRow = [&] {
            // Measured inside the first callback, while the buffer is certain to exist.
            // GlobalHandle finds the handle from the pointer; for memory that is not a global
            // block the size stays 0 and the check below fails.
            if (rows.rows.size() == 1) bufferBytes = GlobalSize(GlobalHandle(rows.rows[0].pointer));
        };
        ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
        ASSERT_EQ(rows.rows.size(), static_cast<std::size_t>(c.height));
        EXPECT_GE(bufferBytes, std::max<std::size_t>(100100, static_cast<std::size_t>(c.width) * 3));
        for (std::int32_t r = 0; r < c.height; ++r) {
            ASSERT_EQ(rows.rows[r].row, r);
            ASSERT_EQ(rows.rows[r].pointer, rows.rows[0].pointer) << "row " << r << " came in another buffer";
        }
        // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel vectors.
        EXPECT_TRUE(rows.allPixels() == expectedRows(pixels, c.width, c.height))
            << "the rows differ from a plain decode";
    }
}

TEST_F(EntryPointTest, ExecFailsBeforeAnyRow) {
    const std::string path = pair("fail", "2 2", patternedPixels(12));
    struct Case {
        const char* what;
        std::int32_t width, height;
        const char* path;
        host::RowSink* sink;
    };
    // The missing file must fail even with no rows to deliver. The two large widths sit on either
    // side of the int32 limit: 715827883 * 3 = 2147483649 overflows, while 715827882 * 3 =
    // 2147483646 fits but is too much to allocate.
    const Case cases[] = {
        {"no sink", 2, 2, path.c_str(), nullptr},
        {"missing pixel file", 2, 2, "C:\\no\\such\\file.rgb", &sink},
        {"missing pixel file, no rows", 2, 0, "C:\\no\\such\\file.rgb", &sink},
        {"negative width", -1, 2, path.c_str(), &sink},
        {"width * 3 overflows", 715827883, 2, path.c_str(), &sink},
        {"row too large for a 32-bit process", 715827882, 2, path.c_str(), &sink},
    };
    for (const Case& c : cases) {
        Prefilled<28> record;
        // Width and height go straight into the record at offsets 16 and 20, without GetSize, so
        // each case can set them independently of the header file.
        std::memcpy(record.bytes.data() + 16, &c.width, 4);
        std::memcpy(record.bytes.data() + 20, &c.height, 4);
        const auto before = record.bytes;
        EXPECT_EQ(exec(0, c.path, record.data(), 0, 0, c.sink, 0, 0), 0) << c.what;
        EXPECT_EQ(record.bytes, before) << c.what;
    }
    // Checked once after the loop: rows accumulate across the cases, so a single callback from any
    // of them would show.
    EXPECT_TRUE(rows.rows.empty());
}

// No rows is a success, not an error, both for a height of 0 from the header and for -4 written
// into the record. The file does hold pixel bytes, so the missing callbacks come from the height
// alone.
TEST_F(EntryPointTest, ExecOpensNoRowsWhenHeightIsNotPositive) {
    const std::string path = pair("flat", "3 0", patternedPixels(9));
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    const std::int32_t negative = -4;
    std::memcpy(record.bytes.data() + 20, &negative, 4);
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    EXPECT_TRUE(rows.rows.empty());
}

// Height still decides the number of callbacks. With an inclusive last column, width 0 gives 0 - 1
// = -1.
TEST_F(EntryPointTest, ZeroWidthGivesEmptyRows) {
    const std::string path = pair("thin", "0 3", {});
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    ASSERT_EQ(rows.rows.size(), 3u);
    for (const auto& r : rows.rows) EXPECT_EQ(r.lastColumn, -1);
}

// Shares both reading and writing itself, so a refusal reflects the handles others hold or the
// file's own permissions. The handle is closed at once, which keeps one probe from influencing the
// next.
bool canOpen(const std::string& path, DWORD access) {
    HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TEST_F(EntryPointTest, ShutsOutWritersOnlyWhileDecoding) {
    const std::string path = pair("locked", "1 2", patternedPixels(6));
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    std::vector<std::pair<bool, bool>> duringDecode;
    // Probes from inside the callback, the one moment the test runs while Exec is still decoding.
    // Results are collected here and judged after the call returns.
    rows.duringRow = [&] { duringDecode.emplace_back(canOpen(path, GENERIC_WRITE), canOpen(path, GENERIC_READ)); };
    // Shows that the file can be written beforehand, so a refusal during the decode is due to the
    // decode.
    ASSERT_TRUE(canOpen(path, GENERIC_WRITE));
    ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    ASSERT_EQ(duringDecode.size(), 2u);
    for (const auto& [writable, readable] : duringDecode) {
        EXPECT_FALSE(writable) << "a writer got in during the decode";
        EXPECT_TRUE(readable) << "readers must still get in";
    }
    EXPECT_TRUE(canOpen(path, GENERIC_WRITE)) << "the pixel file stays locked after the decode";
}

// Guards the alignment test below, which would prove nothing if the harness left the stack
// aligned. An offset of 4 must give esp % 16 = 12, and 12 must give 4; the outer modulo turns 16
// into 0 for offset 0.
TEST_F(EntryPointTest, StackOffsetHarnessReallyMisalignsTheStack) {
    for (unsigned offset : {0u, 4u, 8u, 12u}) {
        const auto esp = static_cast<unsigned>(testing_support::callAtStackOffset(offset, &stackPointerAtEntry, {}));
        EXPECT_EQ(esp % 16, (16 - offset) % 16) << offset;
    }
}

// The host's stack is only 4-byte aligned: every entry point must give the same results at each
// alignment, with the same bytes in every record and every row.
TEST_F(EntryPointTest, GivesTheSameResultsAtEveryStackAlignment) {
    // The file is five bytes short of 37 * 3 * 4 = 444, so the zero filling of the last row is
    // exercised at each alignment too.
    const auto pixels = patternedPixels(37 * 3 * 4 - 5);
    const std::string path = pair("aligned", "37 4", pixels);
    const auto call = [](unsigned offset, FARPROC fn, std::vector<unsigned> args) {
        return testing_support::callAtStackOffset(offset, reinterpret_cast<void*>(fn), std::move(args));
    };
    using testing_support::word;
    for (unsigned offset : {0u, 4u, 8u, 12u}) {
        SCOPED_TRACE("stack offset " + std::to_string(offset));
        Prefilled<64> dll;
        Prefilled<600> format;
        Prefilled<28> size;
        EXPECT_EQ(call(offset, module.byName("ReadFileDllInfo"), {0, word(dll.data()), 1, 2}), 1);
        EXPECT_EQ(call(offset, module.byName("ReadFileInfo"), {0, word(format.data()), 1, 2}), 1);
        EXPECT_EQ(call(offset, module.byName("ReadFileInit"), {}), 1);
        // Must come before ReadFileExec, which takes the width and height from this record. The
        // trailing argument that the direct calls pass is left off here, as are the last two of
        // ReadFileExec.
        EXPECT_EQ(call(offset, module.byName("ReadFileGetSize"), {0, word(path.c_str()), word(size.data())}), 1);
        rows.rows.clear();
        EXPECT_EQ(
            call(offset, module.byName("ReadFileExec"), {0, word(path.c_str()), word(size.data()), 0, 0, word(&sink)}),
            1);

        // Reference records from ordinary calls. Comparing whole records also covers the bytes the
        // entry points must leave alone.
        Prefilled<64> dllDirect;
        Prefilled<600> formatDirect;
        dllInfo(0, dllDirect.data(), 0, 0);
        info(0, formatDirect.data(), 0, 0);
        EXPECT_EQ(dll.bytes, dllDirect.bytes);
        EXPECT_EQ(format.bytes, formatDirect.bytes);
        EXPECT_EQ(size.int32At(16), 37);
        EXPECT_EQ(size.int32At(20), 4);
        EXPECT_EQ(rows.allPixels(), expectedRows(pixels, 37, 4));
    }
}

}  // namespace

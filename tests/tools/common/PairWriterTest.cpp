/*
 * Checks that a pixel file and its small text header are written as a pair or not at all. A writer
 * is built from a path and a size, takes the pixels in pieces, and produces the pair only when
 * commit succeeds. One test reads a finished pair back through the reader's own functions; the
 * other fails in several ways and checks that the folder is just as before.
 */
#include "PairWriter.h"

#include "reader/PairInspection.h"
#include "reader/PixelRows.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string contents(const std::string& path) {
    // Binary mode keeps line endings as stored, so a header ending in a carriage return and
    // newline would not match.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(PairWriter, WritesAPairTheReaderOpens) {
    testing_support::TempDir dir;
    const auto pixels = testing_support::patternedPixels(4 * 3 * 3);
    files::PairWriter pair(dir.pathOf("made.RGB"), 4, 3);
    ASSERT_TRUE(pair.write(pixels.data(), 5)) << pair.error();
    // The split after 5 bytes falls inside the second pixel: pieces need not end on pixel or row
    // boundaries.
    ASSERT_TRUE(pair.write(pixels.data() + 5, pixels.size() - 5)) << pair.error();
    ASSERT_TRUE(pair.commit()) << pair.error();

    EXPECT_EQ(pair.headerPath(), dir.pathOf("made.ipr"));
    EXPECT_EQ(contents(dir.pathOf("made.ipr")), "4 3 0 0\n");
    const auto seen = reader::inspectPair(dir.pathOf("made.RGB"));
    EXPECT_EQ(seen.status, reader::PairStatus::ok) << seen.message;
    std::vector<std::uint8_t> rows(pixels.size());
    reader::RgbRowReader reader(dir.pathOf("made.RGB").c_str(), 4, 3);
    ASSERT_TRUE(reader.readRows(0, 3, rows.data()));
    EXPECT_EQ(rows, pixels);
    // Exactly the two files of the pair remain, so any temporary file left behind would fail here.
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(PairWriter, LeavesNothingUnlessEveryByteIsIn) {
    testing_support::TempDir dir;
    dir.write("old.rgb", "kept");
    dir.write("old.ipr", "2 1");
    // A 2 by 1 image needs 6 bytes; the seventh is for the case that supplies one too many.
    const std::uint8_t bytes[7] = {};
    const struct {
        const char* what;
        std::string path;
        std::int32_t width, height;
        std::size_t written;
        const char* errorPart;
        bool refused;  // before any file was made, as opposed to a file-system failure
    } cases[] = {
        {"too few bytes", dir.pathOf("old.rgb"), 2, 1, 5, "1 bytes early", false},
        {"too many bytes", dir.pathOf("old.rgb"), 2, 1, 7, "more pixel bytes", false},
        {"zero width", dir.pathOf("x.rgb"), 0, 1, 0, "no rows", true},
        {"negative height", dir.pathOf("x.rgb"), 2, -1, 0, "no rows", true},
        {"row too wide", dir.pathOf("x.rgb"), 715827883, 1, 0, "too wide", true},
        {"own header", dir.pathOf("x.ipr"), 2, 1, 6, "its own header", true},
        {"short path", "a.b", 2, 1, 6, "too short", true},
        {"no such folder", dir.pathOf("none/x.rgb"), 2, 1, 6, "cannot create", false},
    };
    for (const auto& c : cases) {
        {
            // The writer lives in an inner scope so that its destructor has run before the folder
            // is examined.
            files::PairWriter pair(c.path, c.width, c.height);
            EXPECT_EQ(pair.refused(), c.refused) << c.what;
            // The result is not checked, because some cases fail here and others only at commit.
            // Either way commit must return false, and error must still give the reason.
            pair.write(bytes, c.written);
            EXPECT_FALSE(pair.commit()) << c.what;
            EXPECT_NE(pair.error().find(c.errorPart), std::string::npos) << c.what << ": " << pair.error();
        }
        EXPECT_EQ(entries(dir.path()), 2u) << c.what;
        EXPECT_EQ(contents(dir.pathOf("old.rgb")), "kept") << c.what;
        EXPECT_EQ(contents(dir.pathOf("old.ipr")), "2 1") << c.what;
    }
}

}  // namespace

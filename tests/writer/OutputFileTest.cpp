#include "writer/OutputFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::size_t entries(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    testing_support::TempDir dir;
    const std::string target = dir.pathOf("out.ppm");
    {
        writer::OutputFile out(target);
        ASSERT_TRUE(out.ok()) << out.error();
        const std::string big(1 << 20, 'x');
        ASSERT_TRUE(out.write("head", 4));
        ASSERT_TRUE(out.write(big.data(), big.size()));
        ASSERT_TRUE(out.write("tail", 4));
        EXPECT_FALSE(std::filesystem::exists(target));
        ASSERT_TRUE(out.commit()) << out.error();
    }
    EXPECT_EQ(entries(dir.path()), 1u) << "only the finished file remains";
    EXPECT_EQ(contents(target), "head" + std::string(1 << 20, 'x') + "tail");
}

// A file at the target's name, there before or made while the output was written, is replaced
// only when asked; kept, it stays as it was and the unfinished output leaves nothing behind.
TEST(OutputFile, ReplacesAnExistingFileOnlyWhenAsked) {
    struct Case {
        const char* what;
        writer::Existing existing;
        bool before;  // the other file is there before the output is made, else it appears meanwhile
        bool placed;
    };
    const Case cases[] = {
        {"kept, there before", writer::Existing::keep, true, false},
        {"kept, appeared meanwhile", writer::Existing::keep, false, false},
        {"replaced, there before", writer::Existing::replace, true, true},
        {"replaced, appeared meanwhile", writer::Existing::replace, false, true},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        const std::string target = dir.pathOf("out.png");
        if (c.before) dir.write("out.png", "theirs");
        {
            writer::OutputFile out(target, c.existing);
            ASSERT_TRUE(out.write("ours", 4)) << c.what;
            if (!c.before) dir.write("out.png", "theirs");
            EXPECT_EQ(out.commit(), c.placed) << c.what << ": " << out.error();
            if (!c.placed) {
                EXPECT_NE(out.error().find("appeared while it was being written"), std::string::npos)
                    << c.what << ": the error is \"" << out.error() << "\"";
            }
        }
        EXPECT_EQ(contents(target), c.placed ? "ours" : "theirs") << c.what;
        EXPECT_EQ(entries(dir.path()), 1u) << c.what << ": no temporary file left";
    }
}

// A TIFF's header points at its directory, written last: the header is rewritten in place, from
// the buffer or from the disk, and the writes after it still append.
TEST(OutputFile, RewritesWhatItHasWrittenAndAppendsAfter) {
    testing_support::TempDir dir;
    const std::string target = dir.pathOf("out.tif");
    const std::string big(1 << 21, 'x');  // beyond the buffer, so part is on the disk
    {
        writer::OutputFile out(target);
        ASSERT_TRUE(out.ok()) << out.error();
        ASSERT_TRUE(out.write("head", 4));
        ASSERT_TRUE(out.write(big.data(), big.size()));
        ASSERT_TRUE(out.write("tail", 4));
        ASSERT_TRUE(out.rewrite(1, "EA", 2));
        ASSERT_TRUE(out.rewrite(4 + big.size() + 2, "IL", 2)) << "bytes still in the buffer";
        ASSERT_TRUE(out.write("!", 1));
        ASSERT_TRUE(out.commit()) << out.error();
    }
    EXPECT_TRUE(contents(target) == "hEAd" + big + "taIL!") << "the rewrites in place, the last write at the end";
}

TEST(OutputFile, LeavesNothingWhenAbandoned) {
    testing_support::TempDir dir;
    dir.write("out.png", "the old file");
    {
        writer::OutputFile out(dir.pathOf("out.png"));
        out.write("partial", 7);
    }
    EXPECT_EQ(entries(dir.path()), 1u);
    EXPECT_EQ(contents(dir.pathOf("out.png")), "the old file") << "a failed conversion keeps what was there";
}

TEST(OutputFile, ReportsAFolderThatDoesNotExist) {
    testing_support::TempDir dir;
    writer::OutputFile out(dir.pathOf("no/such/out.png"));
    EXPECT_FALSE(out.ok());
    EXPECT_NE(out.error().find("No such file or directory"), std::string::npos) << out.error();
    EXPECT_FALSE(out.write("x", 1));
    EXPECT_FALSE(out.commit());
}

TEST(OutputFile, NamesTheTargetOfItsTemporaryFile) {
    testing_support::TempDir dir;
    writer::OutputFile out(dir.pathOf("scan.v2.png"));
    ASSERT_TRUE(out.write("x", 1));
    ASSERT_TRUE(out.finish()) << out.error();
    // What a process killed here leaves: a caller that knows its targets can clear it away.
    const std::string left = std::filesystem::directory_iterator(dir.path())->path().filename().string();
    EXPECT_EQ(writer::OutputFile::targetOfTemporary(left), "scan.v2.png") << left;
}

#if defined(__linux__)
// The temporary file has no name until it is finished, so a process killed while writing
// (a second Ctrl-C, SIGKILL) leaves nothing in the folder.
TEST(OutputFile, HasNoNameWhileBeingWritten) {
    testing_support::TempDir dir;
    writer::OutputFile out(dir.pathOf("out.ppm"));
    ASSERT_TRUE(out.ok()) << out.error();
    const std::string big(3 << 20, 'x');
    ASSERT_TRUE(out.write(big.data(), big.size()));
    EXPECT_EQ(entries(dir.path()), 0u) << "entries in the folder while writing";
    ASSERT_TRUE(out.finish()) << out.error();
    EXPECT_EQ(entries(dir.path()), 1u) << "the finished file, under its temporary name";
    ASSERT_TRUE(out.place()) << out.error();
    EXPECT_EQ(contents(dir.pathOf("out.ppm")), big);
    EXPECT_EQ(entries(dir.path()), 1u);
}
#endif

TEST(OutputFile, TellsItsTemporaryNamesFromOthers) {
    const struct {
        const char* name;
        const char* target;
    } cases[] = {
        {".x.png.0a1b2c3d.part", "x.png"},
        {"..x.0a1b2c3d.part", ".x"},
        {".x.png.0a1b2c3.part", ""},   // seven digits
        {".x.png.0A1B2C3D.part", ""},  // upper case: not what it writes
        {".x.png.0a1b2c3g.part", ""},  // not hexadecimal
        {"x.png.0a1b2c3d.part", ""},   // not hidden
        {".x.png.0a1b2c3d.old", ""},   // another suffix
        {".x.png_0a1b2c3d.part", ""},  // no dot before the digits
        {"..0a1b2c3d.part", ""},       // no target name
        {".part", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(writer::OutputFile::targetOfTemporary(c.name), c.target) << c.name;
}

}  // namespace

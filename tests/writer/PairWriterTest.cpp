/*
 * Checks that an image written as a pixel file and a text header reaches the folder as a whole or
 * not at all. The tests feed bytes to a writer, call commit and compare the folder with what it
 * should hold. Failures come from bad arguments, wrong byte counts, obstacles in the folder, a
 * file size limit or a chosen step made to fail. The failure tests let the writer go out of scope
 * before they look, so its cleanup is checked too.
 */
#include "writer/PairWriter.h"

#include "reader/PairInspection.h"
#include "reader/PixelRows.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#endif

namespace {

// Binary mode keeps line ends as they are on Windows too, so a header compares byte for byte. A
// file that cannot be opened reads as an empty string, which none of the expected texts here
// equals.
std::string contents(const std::string& path) {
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
    writer::PairWriter pair(dir.pathOf("made.RGB"), 4, 3);
    // The 36 bytes arrive as 5 and 31: the first write stops inside the second pixel of a 12-byte
    // row, so the writer must not rely on whole pixels or rows.
    ASSERT_TRUE(pair.write(pixels.data(), 5)) << pair.error();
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
    EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(PairWriter, LeavesNothingUnlessEveryByteIsIn) {
    testing_support::TempDir dir;
    dir.write("old.rgb", "kept");
    dir.write("old.ipr", "2 1");
    const std::uint8_t bytes[7] = {};
    // A 2 x 1 image takes 6 bytes, so 5 leave it 1 short and 7 are one too many. Width 715827883
    // makes a row of 2147483649 bytes, just past the largest signed 32-bit number, 2147483647. The
    // cases aimed at old.rgb are not refused: an existing target does not count against the
    // arguments.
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
        {"own header", dir.pathOf("x.ipr"), 2, 1, 6, "must end in .rgb", true},
        {"a picture's name", dir.pathOf("x.png"), 2, 1, 6, "must end in .rgb", true},
        {"short path", "a.b", 2, 1, 6, "must end in .rgb", true},
        {"no name before .rgb", ".rgb", 2, 1, 6, "must end in .rgb", true},
        {"no such folder", dir.pathOf("none/x.rgb"), 2, 1, 6, "cannot create", false},
    };
    for (const auto& c : cases) {
        {
            writer::PairWriter pair(c.path, c.width, c.height);
            EXPECT_EQ(pair.refused(), c.refused) << c.what;
            pair.write(bytes, c.written);
            EXPECT_FALSE(pair.commit()) << c.what;
            EXPECT_NE(pair.error().find(c.errorPart), std::string::npos) << c.what << ": " << pair.error();
        }
        // The writer is gone by now, so the count of 2, the old pair alone, also covers any
        // temporary file its destructor had to remove.
        EXPECT_EQ(entries(dir.path()), 2u) << c.what;
        EXPECT_EQ(contents(dir.pathOf("old.rgb")), "kept") << c.what;
        EXPECT_EQ(contents(dir.pathOf("old.ipr")), "2 1") << c.what;
    }
}

// Every entry of a folder: a file by its bytes, a folder by what it holds.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_directory()) {
            // Inner names get the folder's name in front, so a folder p.ipr with one file gives
            // "p.ipr/inside" and "p.ipr/". The second key keeps even an empty folder visible.
            for (const auto& [inner, bytes] : snapshot(e.path())) seen[name + "/" + inner] = bytes;
            seen[name + "/"] = "a folder";
        } else {
            seen[name] = contents(e.path().string());
        }
    }
    return seen;
}

#if !defined(_WIN32)
// Writes past `bytes` fail with EFBIG, as on a full disk, while this lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // SIGXFSZ ends the process by default; ignored, it lets the write that passes the limit
        // return an error the writer can report.
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        // Only the soft limit moves: a process without privileges could not raise a lowered hard
        // limit again, and the destructor has to restore the old values.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the signal handler, so no write can meet the low limit with
        // the default action in force.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};
#endif

void makeFolderWithAFile(const testing_support::TempDir& dir, const std::string& name) {
    std::filesystem::create_directory(dir.path() / name);
    dir.write(name + "/inside", "x");
}

// A commit that fails at any step leaves the folder as it was: an earlier pair byte for byte,
// and for a new pair no file at all (no temporary, no backup of anything).
TEST(PairWriter, ACommitThatFailsAtAnyStepChangesNothing) {
    using Step = writer::PairWriter::Step;
    struct Case {
        const char* what;
        bool earlierPair;
        std::int32_t width, height;
        // A real fault set up in the folder, or a failure made at `step` when there is none.
        std::function<void(const testing_support::TempDir&)> setUp;
        std::optional<Step> step;
        // Marks the cases that need FileSizeLimit: they are skipped on Windows, and elsewhere this
        // flag is what turns the limit on.
        bool posixOnly;
        const char* errorPart;
    };
    const std::vector<Case> cases = {
        {"pixel file over the size limit, new pair", false, 4, 4, nullptr, std::nullopt, true, "File too large"},
        {"pixel file over the size limit, earlier pair", true, 4, 4, nullptr, std::nullopt, true, "File too large"},
        {"header over the size limit, new pair", false, 1, 1, nullptr, std::nullopt, true, "File too large"},
        {"header over the size limit, earlier pair", true, 1, 1, nullptr, std::nullopt, true, "File too large"},
        {"a folder where the pixel file goes", false, 2, 2, [](const auto& d) { makeFolderWithAFile(d, "p.rgb"); },
         std::nullopt, false, "cannot rename"},
        {"a folder where the header goes", false, 2, 2, [](const auto& d) { makeFolderWithAFile(d, "p.ipr"); },
         std::nullopt, false, "cannot rename"},
        {"a folder where the header goes, earlier pixel file", false, 2, 2,
         [](const auto& d) {
             // The new pixel file could take its place before the header meets this folder, so
             // passing means the old pixels are back under their name.
             makeFolderWithAFile(d, "p.ipr");
             d.write("p.rgb", "old pixels");
         },
         std::nullopt, false, "cannot rename"},
        {"pixel file made to fail", true, 2, 2, nullptr, Step::pixelFile, false, "made to fail"},
        {"header made to fail", true, 2, 2, nullptr, Step::headerFile, false, "made to fail"},
        {"first rename made to fail", true, 2, 2, nullptr, Step::pixelRename, false, "made to fail"},
        {"second rename made to fail", true, 2, 2, nullptr, Step::headerRename, false, "made to fail"},
        {"second rename made to fail, new pair", false, 2, 2, nullptr, Step::headerRename, false, "made to fail"},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.posixOnly) continue;
#endif
        testing_support::TempDir dir;
        if (c.earlierPair) {
            dir.write("p.rgb", "old pixels");
            dir.write("p.ipr", "9 9 0 0\n");
        }
        if (c.setUp) c.setUp(dir);
        const auto before = snapshot(dir.path());
        const auto pixels = testing_support::patternedPixels(static_cast<std::size_t>(c.width * c.height * 3));
        bool committed = true;
        std::string error;
        {
            writer::PairWriter pair(dir.pathOf("p.rgb"), c.width, c.height, writer::Existing::replace);
            if (c.step) pair.failAt(*c.step);
            ASSERT_TRUE(pair.write(pixels.data(), pixels.size())) << c.what << ": " << pair.error();
#if !defined(_WIN32)
            // Between the two files' sizes: 48 bytes of pixels and an 8-byte header, or 3 and 8.
            std::optional<FileSizeLimit> limit;
            // The limit of 20 lets the 8-byte header through and stops the 48 pixel bytes; 5 lets
            // the 3 pixel bytes through and stops the header. Declared after the writer, the limit
            // is lifted first, so the writer's cleanup runs without it.
            if (c.posixOnly) limit.emplace(c.width == 1 ? 5 : 20);
#endif
            committed = pair.commit();
            error = pair.error();
        }
        EXPECT_FALSE(committed) << c.what;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.what << ": the error is \"" << error << "\"";
        EXPECT_EQ(snapshot(dir.path()), before) << c.what << ": the folder afterwards (left) and before (right)";
    }
}

TEST(PairWriter, ReplacesAnEarlierPairAndKeepsNoBackup) {
    testing_support::TempDir dir;
    dir.write("p.rgb", "old pixels");
    dir.write("p.ipr", "9 9 0 0\n");
    {
        writer::PairWriter pair(dir.pathOf("p.rgb"), 1, 1, writer::Existing::replace);
        ASSERT_TRUE(pair.write("abc", 3)) << pair.error();
        ASSERT_TRUE(pair.commit()) << pair.error();
    }
    const std::map<std::string, std::string> expected = {{"p.rgb", "abc"}, {"p.ipr", "1 1 0 0\n"}};
    EXPECT_EQ(snapshot(dir.path()), expected);
}

// Unless asked to replace, a pair is never placed over a file, even one that appeared while
// the pair was written (another program's): either file there leaves the folder as it was.
TEST(PairWriter, KeepsEitherFileThatAppearedWhileItWrote) {
    // With p.ipr there, the pixel file has no obstacle of its own, yet it must not stay behind
    // without its header.
    for (const char* there : {"p.rgb", "p.ipr"}) {
        testing_support::TempDir dir;
        const std::map<std::string, std::string> before = {{there, "someone else's"}};
        {
            writer::PairWriter pair(dir.pathOf("p.rgb"), 1, 1);
            ASSERT_TRUE(pair.write("abc", 3)) << pair.error();
            // The file is made after the writer exists and has its bytes, so a check in the
            // constructor alone could not notice it.
            dir.write(there, "someone else's");
            EXPECT_FALSE(pair.commit()) << there;
            EXPECT_NE(pair.error().find("appeared while it was being written"), std::string::npos)
                << there << ": the error is \"" << pair.error() << "\"";
        }
        EXPECT_EQ(snapshot(dir.path()), before) << there << ": the folder afterwards (left) and before (right)";
    }
}

#if !defined(_WIN32)
// Two programs replacing one pair at once must not leave one's header beside the other's
// pixels: a pair's renames wait for the lock on its folder, held here as another program would.
TEST(PairWriter, PlacesAPairUnderTheFoldersLock) {
    testing_support::TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0);
    // An flock lock belongs to the open file description, so another open of the folder, even in
    // this process, has to wait for it.
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    writer::PairWriter pair(dir.pathOf("p.rgb"), 1, 1, writer::Existing::replace);
    ASSERT_TRUE(pair.write("abc", 3)) << pair.error();
    std::atomic<bool> committed{false};
    // From here to the join the checks are EXPECT, not ASSERT: an early return would destroy a
    // joinable thread, which ends the process.
    std::thread placing([&] { committed = pair.commit(); });
    // A writer that honours the lock is still waiting however long this takes; a slow thread start
    // can only hide a missing lock, not fail a working writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(committed.load()) << "the pair was placed while another held its folder's lock";
    EXPECT_FALSE(std::filesystem::exists(dir.pathOf("p.ipr")));
    ::close(folder);
    // Closing the folder released the lock, so the commit can go on. The join must come before
    // pair.error() is read, as the other thread uses pair until then.
    placing.join();
    EXPECT_TRUE(committed.load()) << pair.error();
    const std::map<std::string, std::string> expected = {{"p.rgb", "abc"}, {"p.ipr", "1 1 0 0\n"}};
    EXPECT_EQ(snapshot(dir.path()), expected);
}
#endif

}  // namespace

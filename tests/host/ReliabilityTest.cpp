// The DLL inside a long-running host: many decodes, many threads, files that others hold or
// take away.
#include "HostHarness.h"

#include <psapi.h>

#include <thread>

namespace {

using namespace host_harness;
using testing_support::expectedRows;
using testing_support::patternedPixels;

// GetProcessHandleCount reads 0 under Wine. Handles are numbered from the lowest free slot, so
// a leak shows as the next new handle's value creeping up.
std::uintptr_t nextHandleValue() {
    HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const auto value = reinterpret_cast<std::uintptr_t>(probe);
    // Closing the probe gives its slot back, so two calls with nothing opened and kept between
    // them return the same value.
    CloseHandle(probe);
    return value;
}

// PrivateUsage means little under Wine; PagefileUsage follows what the process commits.
std::size_t committedBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

// Adds nothing to EntryPointTest but a suite name. GoogleTest builds a new fixture object per
// test, so the tests share no temporary directory and no recorded rows.
class ReliabilityTest : public EntryPointTest {};

// Compares two readings taken after a warm-up: the value of the next handle must be unchanged, and
// the committed memory may grow by less than 1 MiB over 10000 rounds.
TEST_F(ReliabilityTest, TenThousandDecodesLeakNoHandleAndNoMemory) {
    const std::string path = pair("many", "50 4", patternedPixels(50 * 3 * 4));
    const std::string wide = pair("wide", "40000 1", patternedPixels(40000 * 3));
    Prefilled<28> record, wideRecord;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_EQ(getSize(0, wide.c_str(), wideRecord.data(), 0), 1);
    // ASSERT_EQ returns from the function it stands in, so the lambda must return void, and a
    // failed assertion ends this call of decodeAll, not the test body.
    const auto decodeAll = [&](int times) {
        for (int i = 0; i < times; ++i) {
            // Without this the recorder would keep a copy of the pixels from all rounds, and its
            // own growth would look like a leak. It also leaves just the last round's rows for the
            // final count.
            rows.rows.clear();
            ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
            ASSERT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
            // wideRecord is sized once before the loop and reused for all decodes. Its single row
            // is 40000 * 3 = 120000 bytes, so a row buffer kept per decode would soon pass the
            // memory limit.
            ASSERT_EQ(exec(0, wide.c_str(), wideRecord.data(), 0, 0, &sink, 0, 0), 1);
            // The refused decode is part of the round so that the failure path is also held to
            // releasing what it took.
            ASSERT_EQ(exec(0, "C:\\no\\such.rgb", record.data(), 0, 0, &sink, 0, 0), 0);
        }
    };
    // Lets allocations that happen once, such as the recorder's vector reaching its capacity,
    // settle before the baseline is read.
    decodeAll(100);
    const std::uintptr_t handleBefore = nextHandleValue();
    const std::size_t memoryBefore = committedBytes();
    decodeAll(10000);
    EXPECT_EQ(nextHandleValue(), handleBefore) << "handles leak";
    // 1 MiB over 10000 rounds is about 105 bytes a round: enough slack for heap noise, yet a small
    // block lost in each round would still show.
    EXPECT_LT(committedBytes(), memoryBefore + 1024 * 1024)
        << "memory grew from " << memoryBefore << " to " << committedBytes() << " bytes";
    // The last round delivers 4 rows of the 50 x 4 image and 1 of the 40000 x 1 image; the missing
    // file delivers none.
    EXPECT_EQ(rows.rows.size(), 5u);
}

// Guards the test above: if the probe could not tell an open handle from a closed one, its
// equality check would prove nothing.
TEST_F(ReliabilityTest, TheHandleProbeSeesALeak) {
    const std::uintptr_t before = nextHandleValue();
    HANDLE leaked = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(nextHandleValue(), before);
    CloseHandle(leaked);
    EXPECT_EQ(nextHandleValue(), before);
}

TEST_F(ReliabilityTest, EightThreadsDecodeDifferentImagesAtOnce) {
    struct Image {
        std::int32_t width, height;
        std::string path;
        std::vector<std::uint8_t> pixels;
        std::vector<std::uint8_t> delivered;
        std::size_t rowCount = 0;
        bool rowsInOrder = true;
        std::int32_t result = -1;
    };
    std::vector<Image> images;
    for (int t = 0; t < 8; ++t) {
        // Sizes run from 17 x 40 for t = 0 to 2334 x 89 for t = 7, so no two threads expect the
        // same row length or row count.
        Image image{17 + 331 * t, 40 + 7 * t, {}, {}, {}};
        // Image t is asked for t bytes short of a full picture, so seven of the eight files end
        // early. They must still decode with result 1 and their full number of rows.
        image.pixels = patternedPixels(static_cast<std::size_t>(image.width) * 3 * image.height - t);
        // Shifts the values by 29 per image, modulo 256, so a row that strayed over from another
        // thread's image would differ in its bytes too.
        for (auto& b : image.pixels) b = static_cast<std::uint8_t>(b + t * 29);
        image.path = pair("thread" + std::to_string(t),
                          std::to_string(image.width) + " " + std::to_string(image.height), image.pixels);
        images.push_back(std::move(image));
    }
    std::vector<std::thread> threads;
    // The vector is complete before the first thread starts. The threads keep references to its
    // elements, which a later push_back could invalidate.
    for (Image& image : images) {
        threads.emplace_back([&image, this] {
            RowRecorder mine;
            // A new thread starts with a null recorder, since SetUp set only the main thread's.
            // recordRow dereferences it, so it must be set before exec.
            recorder = &mine;
            for (int round = 0; round < 20; ++round) {
                mine.rows.clear();
                Prefilled<28> record;
                host::RowSink threadSink{&recordRow};
                // Leaving early skips the assignment of rowCount, which stays 0 and fails the
                // check after the join, even if an earlier round had set result to 1.
                if (getSize(0, image.path.c_str(), record.data(), 0) != 1) return;
                image.result = exec(0, image.path.c_str(), record.data(), 0, 0, &threadSink, 0, 0);
                // rowsInOrder gathers over all 20 rounds, while result, rowCount and delivered
                // describe the last one.
                for (std::size_t r = 0; r < mine.rows.size(); ++r)
                    image.rowsInOrder = image.rowsInOrder && mine.rows[r].row == static_cast<std::int32_t>(r);
            }
            image.rowCount = mine.rows.size();
            image.delivered = mine.allPixels();
            recorder = nullptr;
        });
    }
    for (auto& t : threads) t.join();
    for (const Image& image : images) {
        SCOPED_TRACE(image.path);
        EXPECT_EQ(image.result, 1);
        EXPECT_TRUE(image.rowsInOrder);
        EXPECT_EQ(image.rowCount, static_cast<std::size_t>(image.height));
        EXPECT_EQ(image.delivered, expectedRows(image.pixels, image.width, image.height));
    }
}

// Another process holds the pixel file open for writing: the deny-write open is refused.
class HeldForWriting {
public:
    // A failure is not thrown: held_ stays false, so the caller must ask held() before relying on
    // the lock.
    explicit HeldForWriting(const std::string& path) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr, childOut = nullptr;
        if (!CreatePipe(&childIn, &toChild_, &inherit, 0) || !CreatePipe(&fromChild_, &childOut, &inherit, 0)) return;
        // The child must not inherit our ends. With its own copy of the write end of its stdin, it
        // would never see end of file when release() closes ours.
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::string helper = moduleBesideThisProgram();
        std::string command =
            "\"" + helper.substr(0, helper.find_last_of("\\/") + 1) + "hold_for_writing.exe\" \"" + path + "\"";
        started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process_) != 0;
        // Our copies of the child's ends must go before the read below: while childOut stayed open
        // here, a helper that exited without a word would leave ReadFile waiting forever.
        CloseHandle(childIn);
        CloseHandle(childOut);
        char said[5] = {};
        DWORD got = 0;
        // Blocks until the helper has the file open, as it speaks only after that. If it exits
        // first, the pipe breaks and held_ is false. The fifth, zeroed byte of the buffer ends the
        // string.
        held_ = started_ && ReadFile(fromChild_, said, 4, &got, nullptr) && got == 4 && std::string(said) == "held";
    }
    ~HeldForWriting() { release(); }
    bool held() const { return held_; }
    // Closing the helper's stdin ends its read loop; waiting for it to exit means its file handle
    // is gone before the caller tries again. The cleared members make a second call, such as the
    // destructor's, do nothing.
    void release() {
        if (toChild_ != nullptr) CloseHandle(toChild_);
        toChild_ = nullptr;
        if (started_) {
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
            started_ = false;
        }
        if (fromChild_ != nullptr) CloseHandle(fromChild_);
        fromChild_ = nullptr;
    }

private:
    HANDLE toChild_ = nullptr, fromChild_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false, held_ = false;
};

TEST_F(ReliabilityTest, APixelFileHeldForWritingIsRefused) {
    const std::string path = pair("held", "3 2", patternedPixels(18));
    Prefilled<28> record;
    // Sized before the writer appears, so the refusal below can only come from exec.
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    HeldForWriting writer(path);
    ASSERT_TRUE(writer.held()) << "the helper could not hold the file";
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 0);
    EXPECT_TRUE(rows.rows.empty());
    writer.release();
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1) << "once the writer is gone it opens";
    EXPECT_EQ(rows.rows.size(), 2u);
}

TEST_F(ReliabilityTest, APixelFileThatVanishesAfterSizingFailsCleanly) {
    const std::string path = pair("gone", "3 2", patternedPixels(18));
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 0);
    EXPECT_TRUE(rows.rows.empty());
}

TEST_F(ReliabilityTest, TheHeaderMayVanishOnceSized) {
    const std::string path = pair("sized", "3 2", patternedPixels(18));
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    // With just the pixel file left, exec has to take the dimensions from the record that getSize
    // filled.
    ASSERT_TRUE(DeleteFileA(dir.pathOf("sized.ipr").c_str()));
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    EXPECT_EQ(rows.rows.size(), 2u);
}

TEST_F(ReliabilityTest, APixelFileCannotBeDeletedWhileItDecodes) {
    const std::string path = pair("busy", "3 2", patternedPixels(18));
    Prefilled<28> record;
    ASSERT_EQ(getSize(0, path.c_str(), record.data(), 0), 1);
    std::vector<bool> deleted;
    // recordRow calls this from inside exec, after storing the row, so the deletion is tried in
    // mid-decode. The results are collected here and checked once exec has returned.
    rows.duringRow = [&] { deleted.push_back(DeleteFileA(path.c_str()) != 0); };
    EXPECT_EQ(exec(0, path.c_str(), record.data(), 0, 0, &sink, 0, 0), 1);
    // Also shows that rows were delivered, and so that deletions were tried; without it the loop
    // below could pass on an empty list.
    EXPECT_EQ(rows.allPixels(), expectedRows(patternedPixels(18), 3, 2));
    for (bool d : deleted) EXPECT_FALSE(d);
}

}  // namespace

#include "runtime/OrderedPieces.h"
#include "runtime/Workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A batch of equal jobs, each of many pieces, on fewer threads than jobs: the jobs finish in
// the order they were begun (an interrupted batch then has its first files whole), and every
// piece of every job is made and taken once.
TEST(Workers, EarlierJobsFinishFirst) {
    constexpr unsigned kThreads = 4;
    constexpr std::size_t kJobs = 8, kPieces = 32;
    runtime::Workers workers(kThreads, kThreads + 2);
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::size_t> finished;
    std::vector<std::uint64_t> taken(kJobs, 0);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point firstDone{};
    workers.runJobs(kJobs, [&](std::size_t job) {
        runtime::Failure why;
        const bool done = runtime::makePiecesInOrder(
            workers, kPieces, kPieces, cancelled, "test",
            [](std::uint64_t, runtime::Slot&, runtime::Failure&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return true;
            },
            [&](std::uint64_t k, runtime::Slot&) { return k == taken[job]++; }, why);
        std::lock_guard<std::mutex> lock(mutex);
        if (done) finished.push_back(job);
        if (job == 0) firstDone = Clock::now();
    });
    ASSERT_EQ(finished.size(), kJobs);
    EXPECT_EQ(taken, std::vector<std::uint64_t>(kJobs, kPieces)) << "every piece taken once, in order";
    // The first job has the threads before the others while it lasts: it ends about an eighth of
    // the way through (measured: 0.13 to 0.21), where jobs sharing the threads evenly end together.
    const double share = std::chrono::duration<double>(firstDone - start).count() /
                         std::chrono::duration<double>(Clock::now() - start).count();
    // Job 1 starts with it and may end just before it when the first job's thread is held up (a
    // loaded machine, the sanitizers): among the first two, where even sharing would put it anywhere.
    const auto position = std::find(finished.begin(), finished.end(), 0u) - finished.begin();
    EXPECT_LT(position, 2) << "the first job was number " << position + 1 << " to finish";
    EXPECT_LT(share, 0.5) << "the first job ended " << share << " of the way through the batch";
}

}  // namespace

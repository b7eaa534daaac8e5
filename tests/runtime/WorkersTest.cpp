#include "runtime/OrderedPieces.h"
#include "runtime/Workers.h"

#include <gtest/gtest.h>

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
    constexpr std::size_t kJobs = 8, kPieces = 24;
    runtime::Workers workers(kThreads, 2 * kThreads + 2);
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::vector<std::size_t> finished;
    std::vector<std::uint64_t> taken(kJobs, 0);
    workers.runJobs(kJobs, [&](std::size_t job) {
        std::string why;
        const bool done = runtime::makePiecesInOrder(
            workers, kPieces, kPieces, cancelled, "test",
            [](std::uint64_t, runtime::Slot&, std::string&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return true;
            },
            [&](std::uint64_t k, runtime::Slot&) { return k == taken[job]++; }, why);
        std::lock_guard<std::mutex> lock(mutex);
        if (done) finished.push_back(job);
    });
    ASSERT_EQ(finished.size(), kJobs);
    EXPECT_EQ(taken, std::vector<std::uint64_t>(kJobs, kPieces)) << "every piece taken once, in order";
    // The first job ends first, the last last; those between may swap with a neighbour.
    EXPECT_EQ(finished.front(), 0u) << "the order the jobs finished in starts with job " << finished.front();
    EXPECT_EQ(finished.back(), kJobs - 1) << "the order the jobs finished in ends with job " << finished.back();
    for (std::size_t i = 0; i < kJobs; ++i)
        EXPECT_LE(finished[i] > i ? finished[i] - i : i - finished[i], 1u)
            << "job " << finished[i] << " finished " << i << "th";
}

}  // namespace

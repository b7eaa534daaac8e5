// runtime/: for the codecs and the engine; uses the standard library only.
// One thread budget for a whole run: `threads` threads in all, shared by the jobs (one input,
// one output each) and by the pieces a big job cuts itself into. A job posts its pieces and,
// while it waits for them, runs pieces itself, so one large file keeps every thread busy and a
// batch of many files never has more threads than the budget. Earlier jobs come first: their
// pieces run before later jobs', and a later job takes a free slot only when one is left for
// every earlier job that waits for one, so files finish about in the order they were begun.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace runtime {

// What a piece keeps between uses of a slot: buffers and encoder state, made once and reused,
// since allocating them afresh for every piece costs page faults.
struct PieceScratch {
    virtual ~PieceScratch() = default;
};
struct Slot {
    std::unique_ptr<PieceScratch> scratch;
};

class Workers {
public:
    // `slots` bounds the pieces taken and not yet given back, across all jobs: memory stays
    // in proportion to it whatever the images' sizes.
    Workers(unsigned threads, unsigned slots);
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned threads() const { return threads_; }

    // Calls job(i) for every i below `count`, at most threads() at once, and returns when all
    // have returned. Jobs must not throw.
    void runJobs(std::size_t count, const std::function<void(std::size_t)>& job);

    // For a running job: a slot for a piece, running posted pieces until one is free; null, at
    // once, when `instead()` (asked with the lock held) is true first. A job that holds slots
    // must give them back to let other jobs on, so it passes "a piece of mine is done" here.
    Slot* takeSlotUnless(const std::function<bool()>& instead);
    void giveSlot(Slot* slot);
    // Runs `piece` on any thread soon; it must not throw.
    void post(std::function<void()> piece);
    // Runs posted pieces on this thread until `done()`, which is asked with the lock held and
    // after every piece finishes anywhere.
    void helpUntil(const std::function<bool()>& done);

private:
    void workerLoop(std::size_t count, const std::function<void(std::size_t)>& job);
    // The earliest job's next piece, or `own` job's when it has one.
    void runPiece(std::unique_lock<std::mutex>& lock, std::optional<std::size_t> own = std::nullopt);
    // The job the calling thread runs (0 outside runJobs); asked with the lock held.
    std::size_t callersJob() const;

    unsigned threads_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<Slot*> freeSlots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::size_t, std::function<void()>> pieces_;  // by job, then as posted
    std::map<std::thread::id, std::size_t> jobOfThread_;
    std::multiset<std::size_t> wantingSlot_;  // the jobs waiting in takeSlotUnless
    std::size_t nextJob_ = 0, jobsDone_ = 0;
};

}  // namespace runtime

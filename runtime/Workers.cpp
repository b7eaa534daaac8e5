#include "Workers.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

namespace runtime {

Workers::Workers(unsigned threads, unsigned slots) : threads_(std::max(1u, threads)) {
    for (unsigned i = 0; i < std::max(1u, slots); ++i) {
        slots_.push_back(std::make_unique<Slot>());
        freeSlots_.push_back(slots_.back().get());
    }
}

std::size_t Workers::callersJob() const {
    const auto found = jobOfThread_.find(std::this_thread::get_id());
    return found == jobOfThread_.end() ? 0 : found->second;
}

void Workers::runPiece(std::unique_lock<std::mutex>& lock, std::optional<std::size_t> own) {
    // A job that waits runs its own pieces first: they free its slots soonest.
    auto next = own ? pieces_.find(*own) : pieces_.end();
    if (next == pieces_.end()) next = pieces_.begin();
    std::function<void()> piece = std::move(next->second);
    pieces_.erase(next);
    lock.unlock();
    piece();
    lock.lock();
    changed_.notify_all();
}

void Workers::workerLoop(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Pieces first: they finish files already begun, whose memory is already taken.
        if (!pieces_.empty()) {
            runPiece(lock);
        } else if (nextJob_ < count) {
            const std::size_t i = nextJob_++;
            jobOfThread_[std::this_thread::get_id()] = i;
            lock.unlock();
            job(i);
            lock.lock();
            jobOfThread_.erase(std::this_thread::get_id());
            ++jobsDone_;
            changed_.notify_all();
        } else if (jobsDone_ == count) {
            return;
        } else {
            changed_.wait(lock);
        }
    }
}

void Workers::runJobs(std::size_t count, const std::function<void(std::size_t)>& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nextJob_ = 0;
        jobsDone_ = 0;
    }
    // A single job still gets every thread: they run its pieces.
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < threads_; ++t) pool.emplace_back([&] { workerLoop(count, job); });
    } catch (const std::system_error&) {
        // The system gave fewer threads than asked (-j 1024 on a small machine): the work is
        // the same on those it gave, this one included.
    }
    workerLoop(count, job);
    for (auto& t : pool) t.join();
}

Slot* Workers::takeSlotUnless(const std::function<bool()>& instead) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t me = callersJob();
    const auto waiting = wantingSlot_.insert(me);
    const auto leave = [&] {
        wantingSlot_.erase(waiting);
        changed_.notify_all();
    };
    for (;;) {
        if (instead()) {
            leave();
            return nullptr;
        }
        // A free slot is kept for each earlier job that waits too, even while it runs a piece.
        const auto earlier =
            static_cast<std::size_t>(std::distance(wantingSlot_.begin(), wantingSlot_.lower_bound(me)));
        if (freeSlots_.size() > earlier) {
            Slot* slot = freeSlots_.back();
            freeSlots_.pop_back();
            leave();
            return slot;
        }
        if (!pieces_.empty())
            runPiece(lock, me);
        else
            changed_.wait(lock);
    }
}

void Workers::giveSlot(Slot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    freeSlots_.push_back(slot);
    changed_.notify_all();
}

void Workers::post(std::function<void()> piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.emplace(callersJob(), std::move(piece));
    changed_.notify_one();
}

void Workers::helpUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t me = callersJob();
    while (!done()) {
        if (!pieces_.empty())
            runPiece(lock, me);
        else
            changed_.wait(lock);
    }
}

}  // namespace runtime

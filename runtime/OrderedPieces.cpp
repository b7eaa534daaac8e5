/*
 * Keeps a queue of pieces in the order of k: the calling thread posts them to the workers, but
 * writes out and retires only the front one, once it is done. A shared flag makes pieces that have
 * not started skip their work after a failure, while the queue is still drained.
 */
#include "OrderedPieces.h"

#include <algorithm>
#include <deque>
#include <memory>

namespace runtime {

namespace {

struct InFlight {
    Slot* slot = nullptr;
    bool posted = false;
    // Guards the plain fields below: the maker sets them before the release store, and the caller
    // reads them only after an acquire load sees true.
    std::atomic<bool> done{false};
    bool ok = false;
    Failure why;
};

}  // namespace

bool makePiecesInOrder(Workers& workers, std::uint64_t count, std::size_t maxInFlight,
                       const std::atomic<bool>& cancelled, const char* what,
                       const std::function<bool(std::uint64_t k, Slot& slot, Failure& why)>& make,
                       const std::function<bool(std::uint64_t k, Slot& slot)>& take, Failure& why) {
    std::atomic<bool> failed{false};
    const auto run = [&](std::uint64_t k, InFlight& piece) {
        try {
            if (!failed.load(std::memory_order_relaxed) && !cancelled.load(std::memory_order_relaxed))
                piece.ok = make(k, *piece.slot, piece.why);
        } catch (const std::exception& failure) {
            piece.why = failureOf(failure, what);
            piece.ok = false;
        }
        if (!piece.ok) failed.store(true);
        // Must stay the last use of the piece, since the caller may destroy it as soon as it sees
        // this.
        piece.done.store(true, std::memory_order_release);
    };

    std::deque<std::unique_ptr<InFlight>> inFlight;
    std::uint64_t next = 0, taken = 0;
    try {
        const auto headDone = [&] {
            return !inFlight.empty() && inFlight.front()->done.load(std::memory_order_acquire);
        };
        const auto stopping = [&] { return failed.load() || cancelled.load(); };
        while (!inFlight.empty() || (next < count && !stopping())) {
            if (!stopping() && next < count && inFlight.size() < std::max<std::size_t>(1, maxInFlight)) {
                // Null means the front piece is done: it is retired below, which frees its slot.
                // Waiting for a slot alone could hang when this job's own finished pieces hold
                // them all.
                if (Slot* slot = workers.takeSlotUnless(headDone)) {
                    inFlight.push_back(std::make_unique<InFlight>());
                    InFlight* piece = inFlight.back().get();
                    piece->slot = slot;
                    const std::uint64_t k = next++;
                    workers.post([&run, k, piece] { run(k, *piece); });
                    // Still false if post throws, so the cleanup does not wait for a piece that
                    // will never run.
                    piece->posted = true;
                    continue;
                }
            } else {
                workers.helpUntil(headDone);
            }
            InFlight& head = *inFlight.front();
            // A good piece is dropped too once a later one has failed, so output may stop before
            // the failed piece.
            if (head.ok && !failed.load() && !cancelled.load()) {
                if (take(taken, *head.slot))
                    ++taken;
                else
                    failed.store(true);
            } else if (!head.ok) {
                why.keepFirst(head.why);
            }
            workers.giveSlot(head.slot);
            inFlight.pop_front();
        }
    } catch (const std::exception& failure) {
        // Out of memory here: the pieces still running use `run`, so each must finish first.
        failed.store(true);
        for (const auto& piece : inFlight) {
            if (piece->posted) workers.helpUntil([&] { return piece->done.load(std::memory_order_acquire); });
            workers.giveSlot(piece->slot);
        }
        why = failureOf(failure, what);
        return false;
    }
    // Cancelling wins even when every piece was taken, and replaces an earlier reason.
    if (cancelled.load()) {
        why = Failure::interrupted();
        return false;
    }
    return !failed.load() && taken == count;
}

}  // namespace runtime

// A file written from pieces made on the workers: at most as many pieces in flight as the
// workers have slots, each made on any thread and handed out in order on the caller's, so the
// file's bytes do not depend on the number of threads and its memory not on the image's size.
#pragma once

#include "Failure.h"
#include "Workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace runtime {

// make(k, slot, why) runs on any thread and leaves piece k in the slot's scratch; take(k, slot)
// runs on this thread in the order of k and writes it out. Either returns false to stop: a
// failed make gives its `why`; a failed take leaves the reason to the caller (a failed write).
// `cancelled` stops the run too. True when every piece was made and taken. Exceptions from make
// (out of memory) fail the run with their text after `what`. At most `maxInFlight` pieces are
// made or waiting at once, for pieces so large that the workers' slots would hold too much.
bool makePiecesInOrder(Workers& workers, std::uint64_t count, std::size_t maxInFlight,
                       const std::atomic<bool>& cancelled, const char* what,
                       const std::function<bool(std::uint64_t k, Slot& slot, Failure& why)>& make,
                       const std::function<bool(std::uint64_t k, Slot& slot)>& take, Failure& why);

// The slot's scratch as a T, made afresh when the slot last served another kind of piece.
template <typename T>
T& scratchOf(Slot& slot) {
    auto* scratch = dynamic_cast<T*>(slot.scratch.get());
    if (scratch == nullptr) {
        slot.scratch = std::make_unique<T>();
        scratch = static_cast<T*>(slot.scratch.get());
    }
    return *scratch;
}

// A scratch buffer of at least `bytes`: it only grows, so a slot's later pieces reuse its pages.
inline std::uint8_t* sized(std::vector<std::uint8_t>& buffer, std::uint64_t bytes) {
    if (buffer.size() < bytes) buffer.resize(static_cast<std::size_t>(bytes));
    return buffer.data();
}

}  // namespace runtime

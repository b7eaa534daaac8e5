// Memory for the few buffers that grow with the image rather than with a row (an interlaced
// PNG held whole, a run-length BMP's index of rows), shared by every job of a run, so that
// packing several pictures at once cannot take several times what one may take.
#pragma once

#include "Failure.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace runtime {

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A quarter of the machine's memory, at least 256 MiB; at most 1 GiB where a process has only
    // 2 GiB of addresses (32-bit Windows), since the image and its rows must fit beside it.
    static std::uint64_t defaultBytes();

    std::uint64_t total() const { return total_; }

    // Bytes taken from the budget until the grant is released or destroyed. A job holds one
    // grant at most, so a job that waits holds nothing another job waits for.
    class Grant {
    public:
        Grant() = default;
        Grant(Grant&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Grant& operator=(Grant&& other) noexcept;
        ~Grant() { release(); }
        void release();

    private:
        friend class MemoryBudget;
        Grant(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits while other jobs hold what `bytes` needs. False, with the reason in `why`, when
    // `bytes` is beyond the whole budget (no wait could help) or `cancelled` is set meanwhile.
    bool take(std::uint64_t bytes, const std::atomic<bool>* cancelled, Grant& grant, Failure& why);

private:
    void give(std::uint64_t bytes);

    const std::uint64_t total_;
    std::uint64_t used_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace runtime

/*
 * Limits the memory a run may claim by counting bytes; nothing is allocated here. take() waits
 * until a request fits under the total and records it in a Grant, whose release() gives the bytes
 * back and wakes the waiters.
 */
#include "MemoryBudget.h"

#include "SizeGuard.h"

#include <algorithm>
#include <chrono>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace runtime {

namespace {
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
}  // namespace

std::uint64_t MemoryBudget::defaultBytes() {
    std::uint64_t physical = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) physical = status.ullTotalPhys;
#else
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) physical = std::uint64_t(pages) * std::uint64_t(pageSize);
#endif
    // A quarter of physical memory, but at least 256 MiB, also when the size is unknown: 8 GiB
    // gives 2 GiB, cut to 1 GiB in a 32-bit build.
    std::uint64_t bytes = std::max<std::uint64_t>(physical / 4, 256 * kMiB);
    if (sizeof(void*) < 8) bytes = std::min<std::uint64_t>(bytes, 1024 * kMiB);
    return bytes;
}

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Grant::release() {
    if (budget_) budget_->give(bytes_);
    budget_ = nullptr;
}

bool MemoryBudget::take(std::uint64_t bytes, const std::atomic<bool>* cancelled, Grant& grant, Failure& why) {
    // Give up the caller's old grant before waiting, or it could wait for bytes it holds itself.
    // The assignment at the end relies on this too: releasing a live grant there would lock mutex_
    // a second time.
    grant.release();
    if (bytes > total_) {
        why = {Fault::noMemory,
               "it needs " + sizeText(bytes) + " of memory, more than the " + sizeText(total_) + " a run may use"};
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Woken when memory is given back; the timeout lets an interruption through.
    while (used_ + bytes > total_) {
        if (cancelled && cancelled->load()) {
            why = Failure::interrupted();
            return false;
        }
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
    used_ += bytes;
    grant = Grant(this, bytes);
    return true;
}

void MemoryBudget::give(std::uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    // Waiters may want different amounts, so each one rechecks whether its own now fits.
    freed_.notify_all();
}

}  // namespace runtime

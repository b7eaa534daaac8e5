// Calls a cdecl function on 32-bit Windows with ESP at a chosen 16-byte misalignment, as the
// host may: its ABI promises only 4-byte alignment, while GCC code assumes 16.
#pragma once

#include <cstdint>
#include <vector>

extern "C" int callWithStackOffset(unsigned offset, const void* function, unsigned argCount, const unsigned* args);
extern "C" unsigned stackPointerAtEntry();

namespace testing_support {

template <typename Fn>
int callAtStackOffset(unsigned offset, Fn* function, std::vector<unsigned> args) {
    return callWithStackOffset(offset, reinterpret_cast<const void*>(function), static_cast<unsigned>(args.size()),
                               args.data());
}

inline unsigned word(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace testing_support

// Why a piece of work failed: a code a front end acts on (Python picks its exception by it, the
// command line its hint) and a one-line detail in the library's own words, which name no
// front end's option or command.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace runtime {

enum class Fault {
    none,
    interrupted,  // the run was cancelled
    noMemory,     // the machine or the run's budget has not the memory the work needs
    damaged,      // the input contradicts its own format
    cutShort,     // the input ends before its data does
    unsupported,  // a kind of file, or a variant of a format, this build does not handle
    tooLarge,     // an image beyond what the format, the machine or the size guard allows
    io,           // the system failed a read or a write
    refused,      // the input or output is not one the work may touch (a device, a file not to be replaced)
};

struct Failure {
    Fault code = Fault::none;
    std::string detail;

    Failure() = default;
    Failure(Fault c, std::string d) : code(c), detail(std::move(d)) {}
    static Failure interrupted() { return {Fault::interrupted, "interrupted"}; }

    explicit operator bool() const { return code != Fault::none; }
    bool is(Fault c) const { return code == c; }
    // The first failure is kept: later ones are mostly its consequences.
    void keepFirst(const Failure& other) {
        if (!*this) *this = other;
    }
};

// An exception caught at a thread's edge, its text after `what`: no memory for std::bad_alloc
// (what a worker mostly meets), an I/O failure for anything else.
inline Failure failureOf(const std::exception& e, const std::string& what) {
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    return {memory ? Fault::noMemory : Fault::io, what + ": " + e.what()};
}

}  // namespace runtime

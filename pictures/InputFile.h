// What every picture reader reads through, and the checks they share before sizing a buffer.
// Internal to pictures/: only the format units include it.
#pragma once

#include "layouts/Signatures.h"
#include "runtime/Failure.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace pictures {

inline std::string systemMessage(int code) { return std::generic_category().message(code); }

inline std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// Empty when a buffer of this many bytes cannot exist here (size_t is 32 bits on Windows).
inline std::optional<std::size_t> bufferSize(std::optional<std::uint64_t> bytes) {
    if (!bytes || *bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(*bytes);
}

// How a pipe is read into its temporary file: no further than its first bytes when they start no
// picture this build reads, and not at all when nothing comes for `wait` (a FIFO no one writes).
struct PipeRules {
    bool (*admits)(const std::uint8_t* head, std::size_t count) = nullptr;  // given kHeadBytes
    std::chrono::milliseconds wait{30000};
    static constexpr std::size_t kHeadBytes = layouts::kLongestSignature;
};

class InputFile {
public:
    // Null, with the reason, when the file cannot be opened or is neither a regular file nor a
    // pipe. Never waits in open (a FIFO without a writer); a pipe is then read to its end into an
    // unnamed temporary file, which leaves nothing behind however the run ends, so that every
    // check that needs the file's size applies to it too.
    static std::unique_ptr<InputFile> open(const std::string& path, const std::atomic<bool>* cancelled,
                                           runtime::Failure& why, const PipeRules& rules = {});
    ~InputFile() { std::fclose(file_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t read(void* into, std::size_t count) { return std::fread(into, 1, count, file_); }
    int getc() { return std::fgetc(file_); }
    bool seek(std::uint64_t offset) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
#if defined(_WIN32)
        return _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
        return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    }
    // Empty when the file cannot be sized (a pipe); the position is kept.
    std::optional<std::uint64_t> size() {
#if defined(_WIN32)
        const __int64 here = _ftelli64(file_);
        if (here < 0 || _fseeki64(file_, 0, SEEK_END) != 0) return std::nullopt;
        const __int64 end = _ftelli64(file_);
        if (_fseeki64(file_, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
#else
        const off_t here = ftello(file_);
        if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return std::nullopt;
        const off_t end = ftello(file_);
        if (fseeko(file_, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
#endif
        return static_cast<std::uint64_t>(end);
    }
    // Empty when it cannot be told.
    std::optional<std::uint64_t> position() {
#if defined(_WIN32)
        const __int64 here = _ftelli64(file_);
#else
        const off_t here = ftello(file_);
#endif
        if (here < 0) return std::nullopt;
        return static_cast<std::uint64_t>(here);
    }
    bool readFailed() const { return std::ferror(file_) != 0; }
    // Why the last read came up short.
    runtime::Failure shortRead() const {
        if (std::ferror(file_)) return {runtime::Fault::io, "cannot read it: " + systemMessage(errno)};
        return {runtime::Fault::cutShort, "the file ends early"};
    }

private:
    explicit InputFile(std::FILE* file) : file_(file) {}

#if !defined(_WIN32)
    // A temporary file holding all the pipe gives, rewound; null with the reason. Waits for
    // bytes in short steps, so an interruption is seen even while no writer has come.
    static std::FILE* spoolPipe(int fd, const std::atomic<bool>* cancelled, const PipeRules& rules,
                                runtime::Failure& why);
#endif

    std::FILE* file_;
};

// Bytes the pixels need beyond `start`, against what the file holds: a short file is refused
// before any output is made. Files that cannot be sized are found out row by row instead.
runtime::Failure shortfall(InputFile& file, std::uint64_t start, std::optional<std::uint64_t> needed);

}  // namespace pictures

// platform/: for the reader, the writer and the codecs; uses the system alone (kernel32, the C run-time).
// The seam between the reader and the operating system: a zero-filled memory block (the row
// buffer the host is handed), a scratch block for the module's own use, and a read-only,
// deny-write pixel file. Windows builds call kernel32's global memory, process heap and _l*
// file functions, as the host expects of its plug-ins; POSIX builds stand in with calloc,
// malloc and open.
// No operating-system type appears here, so the reader stays portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace platform {

class ZeroedBlock {
public:
    // Empty when the memory cannot be had.
    explicit ZeroedBlock(std::size_t bytes);
    ~ZeroedBlock();
    ZeroedBlock(const ZeroedBlock&) = delete;
    ZeroedBlock& operator=(const ZeroedBlock&) = delete;

    explicit operator bool() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }

private:
    std::uint8_t* data_ = nullptr;
};

// Not zero-filled; never handed to the host.
class ScratchBlock {
public:
    // False when the memory cannot be had; zero bytes need none and always succeed.
    explicit ScratchBlock(std::size_t bytes);
    ~ScratchBlock();
    ScratchBlock(const ScratchBlock&) = delete;
    ScratchBlock& operator=(const ScratchBlock&) = delete;

    explicit operator bool() const { return data_ != nullptr || bytes_ == 0; }
    std::uint8_t* data() const { return data_; }

private:
    std::size_t bytes_;
    std::uint8_t* data_ = nullptr;
};

class PixelFile {
public:
    // Closed when the file cannot be opened for reading while denying writers.
    explicit PixelFile(const char* path);
    ~PixelFile();
    PixelFile(const PixelFile&) = delete;
    PixelFile& operator=(const PixelFile&) = delete;

    explicit operator bool() const { return open_; }
    // Bytes read from the current position, up to `count`; 0 at the end of the file or on error.
    std::size_t read(void* into, std::size_t count);
    // The same from a given offset; the current position is then unspecified. Threads that
    // share one file must not mix this with read().
    std::size_t readAt(std::uint64_t offset, void* into, std::size_t count);

private:
    bool open_ = false;
    std::intptr_t handle_ = -1;
};

// A header file open for reading as text, or null.
std::FILE* openTextFile(const char* path);

// `path` as the file system calls take it. The module hands on the host's own bytes (in the
// ANSI code page on Windows); the tools hold UTF-8, which on Windows becomes UTF-16.
std::filesystem::path systemPath(const std::string& path);

// Where the file name in `path` starts: the byte after its last separator, 0 when it has none.
// The module's paths are in the ANSI code page, where a double-byte character's second byte
// may be 0x5C, the backslash ("表" is 0x95 0x5C in code page 932), so there the path is walked
// a character at a time; UTF-8, which the tools hold, has no ASCII byte inside a character.
std::size_t fileNameStart(const std::string& path);

#if !defined(_WIN32)
// A descriptor open for reading, -1 on failure. Never waits in open: a FIFO with no writer yet
// opens at once (and then reads as empty while no writer is there), where a plain open would
// hang beyond the reach of any signal handler. Reads then block as usual.
int openForReading(const char* path);
#endif

}  // namespace platform

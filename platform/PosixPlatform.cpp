#include "Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace platform {

ZeroedBlock::ZeroedBlock(std::size_t bytes) {
    // calloc(0) may return null; one byte keeps an empty row distinct from a failure.
    data_ = static_cast<std::uint8_t*>(std::calloc(bytes == 0 ? 1 : bytes, 1));
}

ZeroedBlock::~ZeroedBlock() { std::free(data_); }

ScratchBlock::ScratchBlock(std::size_t bytes) : bytes_(bytes) {
    if (bytes > 0) data_ = static_cast<std::uint8_t*>(std::malloc(bytes));
}

ScratchBlock::~ScratchBlock() { std::free(data_); }

int openForReading(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// POSIX has no share modes: other processes may still write, which only the Windows build forbids.
PixelFile::PixelFile(const char* path) {
    int fd = openForReading(path);
    if (fd < 0) return;
    handle_ = fd;
    open_ = true;
}

// Text and binary are one here; the open must not wait for a FIFO's writer.
std::FILE* openTextFile(const char* path) {
    const int fd = openForReading(path);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr) ::close(fd);
    return stream;
}

std::filesystem::path systemPath(const std::string& path) { return path; }

std::size_t fileNameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of('/');
    return separator == std::string::npos ? 0 : separator + 1;
}

PixelFile::~PixelFile() {
    if (open_) ::close(static_cast<int>(handle_));
}

std::size_t PixelFile::read(void* into, std::size_t count) {
    for (;;) {
        ssize_t got = ::read(static_cast<int>(handle_), into, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

std::size_t PixelFile::readAt(std::uint64_t offset, void* into, std::size_t count) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
        ssize_t got = ::pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return 0;
    }
}

}  // namespace platform

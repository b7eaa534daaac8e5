/*
 * Opens a picture's source as a seekable stdio stream and checks that it holds as many bytes as
 * its pixels need. On POSIX systems a regular file is wrapped as it is, while a pipe or socket is
 * first copied into a temporary file, so readers can size and rewind either kind. Failures come
 * back as a null pointer or a filled Failure, never as an exception thrown here. A reader opens
 * first, works out its pixel size from the header, then asks shortfall before making output.
 */
#include "InputFile.h"

#include <vector>

#if defined(_WIN32)
#include "platform/WidePaths.h"
#else
#include "platform/Platform.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pictures {

std::unique_ptr<InputFile> InputFile::open(const std::string& path, const std::atomic<bool>* cancelled,
                                           runtime::Failure& why, const PipeRules& rules) {
#if defined(_WIN32)
    (void)cancelled;
    (void)rules;
    // Binary mode matters here: text mode would translate line ends inside the pixel data.
    std::FILE* file = _wfopen(platform::widePath(path).c_str(), L"rb");
    if (!file) {
        why = {runtime::Fault::io, "cannot open it: " + systemMessage(errno)};
        return nullptr;
    }
    return std::unique_ptr<InputFile>(new InputFile(file));
#else
    const int fd = platform::openForReading(path.c_str());
    struct stat status {};
    // The status is taken from the descriptor, not the path, so it describes the very thing that
    // was opened.
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        why = {runtime::Fault::io, "cannot open it: " + systemMessage(errno)};
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // Once fdopen succeeds the stream owns the descriptor, and InputFile's destructor closes both;
    // if it fails, the descriptor is still to be closed here.
    if (S_ISREG(status.st_mode)) {
        std::FILE* file = ::fdopen(fd, "rb");
        if (!file) {
            why = {runtime::Fault::io, "cannot open it: " + systemMessage(errno)};
            ::close(fd);
            return nullptr;
        }
        return std::unique_ptr<InputFile>(new InputFile(file));
    }
    if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) {
        ::close(fd);
        why = {runtime::Fault::refused, "it is not a file or a pipe (a folder or a device, say)"};
        return nullptr;
    }
    std::FILE* spool = spoolPipe(fd, cancelled, rules, why);
    ::close(fd);
    return spool ? std::unique_ptr<InputFile>(new InputFile(spool)) : nullptr;
#endif
}

#if !defined(_WIN32)
std::FILE* InputFile::spoolPipe(int fd, const std::atomic<bool>* cancelled, const PipeRules& rules,
                                runtime::Failure& why) {
    std::FILE* spool = std::tmpfile();
    if (!spool) {
        why = {runtime::Fault::io, "cannot make a temporary file for what the pipe gives: " + systemMessage(errno)};
        return nullptr;
    }
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::uint8_t head[PipeRules::kHeadBytes];
    std::size_t headBytes = 0;
    // With no admits rule the head counts as judged from the start, and the pipe is read to its
    // end.
    bool judged = rules.admits == nullptr, heard = false;
    const auto start = std::chrono::steady_clock::now();
    // The bytes so far start no picture: what is spooled is enough for the caller to say so.
    const auto rewound = [&] {
        // Flushing here makes a failed late write show up as an error instead of as a picture cut
        // short.
        if (std::fflush(spool) == 0 && std::fseek(spool, 0, SEEK_SET) == 0) return true;
        why = {runtime::Fault::io, "cannot keep what the pipe gives in a temporary file: " + systemMessage(errno)};
        return false;
    };
    for (;;) {
        if (cancelled && cancelled->load()) {
            why = {runtime::Fault::interrupted, "interrupted"};
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        // Waking every 100 ms bounds how long a cancellation goes unnoticed.
        const int polled = ::poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            why = {runtime::Fault::io, "cannot read it: " + systemMessage(errno)};
            break;
        }
        if (polled <= 0) {
            // The limit covers only the wait for the first byte; a writer that pauses later is
            // waited for until it goes on, ends or the run is cancelled.
            if (!heard && std::chrono::steady_clock::now() - start >= rules.wait) {
                const auto ms = rules.wait.count();
                // 30000 ms reads "30 s", 1500 ms stays "1500 ms".
                const std::string wait = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
                why = {runtime::Fault::io,
                       "nothing came through the pipe in " + wait + " (does anything write to it?)"};
                break;
            }
            continue;
        }
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            why = {runtime::Fault::io, "cannot read it: " + systemMessage(errno)};
            break;
        }
        if (got == 0) {
            if (rewound()) return spool;
            break;
        }
        heard = true;
        if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), spool) != static_cast<std::size_t>(got)) {
            why = {runtime::Fault::io, "cannot keep what the pipe gives in a temporary file: " + systemMessage(errno)};
            break;
        }
        if (!judged) {
            // A pipe may give the head in several small reads, so it is gathered across them. One
            // that ends before kHeadBytes is never judged and is returned as it stands.
            const std::size_t take = std::min(sizeof head - headBytes, static_cast<std::size_t>(got));
            std::copy(chunk.data(), chunk.data() + take, head + headBytes);
            headBytes += take;
            if (headBytes == sizeof head) {
                judged = true;
                if (!rules.admits(head, headBytes)) {
                    if (rewound()) return spool;
                    break;
                }
            }
        }
    }
    // Every break above has set `why`; closing the stream also deletes the temporary file.
    std::fclose(spool);
    return nullptr;
}
#endif

runtime::Failure shortfall(InputFile& file, std::uint64_t start, std::optional<std::uint64_t> needed) {
    if (!needed) return {runtime::Fault::tooLarge, "the image is too large to be held in any file"};
    const auto size = file.size();
    // Subtracting start, once size is known to reach it, avoids the overflow that start + needed
    // could have. With size 1000 and start 54, a need of 946 passes, while 1000 is refused with
    // 946 present.
    if (!size || (*size >= start && *size - start >= *needed)) return {};
    const std::uint64_t present = *size > start ? *size - start : 0;
    return {runtime::Fault::cutShort, "the file ends early: its pixels need " + std::to_string(*needed) + " bytes, " +
                                          std::to_string(present) + " are there"};
}

}  // namespace pictures

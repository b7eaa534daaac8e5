/*
 * Collects output bytes in a memory buffer, writes them to a file without its final name, and
 * moves that file to the target as a separate last step. Bytes enter through write, claim or
 * copyFrom and leave through flush, and the first failure, kept in error_, makes the later writing
 * and placing calls refuse. finish has to succeed before place, which moves the temporary name
 * that finish leaves set. The platform helpers at the top all report failure through errno, so the
 * shared code reads errors one way. SetAside uses the same naming and moving helpers to park an
 * existing file and bring it back.
 */
#include "OutputFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>
#include <string_view>
#include <system_error>

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/WidePaths.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace writer {

namespace {

#if defined(_WIN32)
int createExclusive(const char* path) {
    const int fd = ::_wopen(platform::widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    // A name longer than any Windows file system holds (255 UTF-16 units) comes back from the
    // run-time, and from Wine, as "no such file".
    constexpr std::size_t kLongestName = 255;
    if (fd < 0 && errno == ENOENT) {
        const std::string_view name = std::string_view(path).substr(platform::fileNameStart(path));
        // The limit counts UTF-16 units, so the name is converted before it is measured: 200
        // two-byte characters fill 400 bytes but only 200 units, and pass.
        if (GetLastError() == ERROR_FILENAME_EXCED_RANGE || platform::wideText(name).size() > kLongestName)
            errno = ENAMETOOLONG;
    }
    return fd;
}
long writeSome(int fd, const void* bytes, std::size_t count) {
    // _write takes an unsigned int count; a row never comes near it, a huge one goes in pieces.
    return ::_write(fd, bytes, static_cast<unsigned>(count > (1u << 30) ? (1u << 30) : count));
}
long writeSomeAt(int fd, std::uint64_t offset, const void* bytes, std::size_t count) {
    // The run-time has no positioned write: seek there, write, and seek back to the end.
    const __int64 end = ::_lseeki64(fd, 0, SEEK_END);
    if (end < 0 || ::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    const long n = writeSome(fd, bytes, count);
    // The seek back may change errno, and rewrite() needs the write's own error, EINTR above all,
    // to decide whether to try again.
    const int saved = errno;
    // If the position cannot return to the end, the next append would land in the middle of the
    // file, so this counts as a failure even when the bytes were written.
    if (::_lseeki64(fd, end, SEEK_SET) < 0) return -1;
    errno = saved;
    return n;
}
int closeFile(int fd) { return ::_close(fd); }
int removeFile(const char* path) { return ::_wunlink(platform::widePath(path).c_str()); }
// rename() will not replace an existing file on Windows.
bool replaceFile(const char* from, const char* to) {
    if (MoveFileExW(platform::widePath(from).c_str(), platform::widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0)
        return true;
    // Win32 reports through GetLastError, while callers read only errno; whatever is not a denied
    // access becomes a general EIO.
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
}
bool moveFile(const char* from, const char* to) {
    if (MoveFileExW(platform::widePath(from).c_str(), platform::widePath(to).c_str(), 0) != 0) return true;
    // EEXIST has to stay distinct from the other errors, because place() turns it into a collision
    // and freshName() into another attempt.
    errno = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST
            : GetLastError() == ERROR_ACCESS_DENIED                                       ? EACCES
                                                                                          : EIO;
    return false;
}
#else
int createExclusive(const char* path) {
    // 0666 and the umask: the finished file gets the permissions any new file would.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long writeSome(int fd, const void* bytes, std::size_t count) { return ::write(fd, bytes, count); }
// pwrite leaves the descriptor's own position alone, so later writes still append without a seek.
long writeSomeAt(int fd, std::uint64_t offset, const void* bytes, std::size_t count) {
    return ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
}
int closeFile(int fd) { return ::close(fd); }
int removeFile(const char* path) { return ::unlink(path); }
bool replaceFile(const char* from, const char* to) { return std::rename(from, to) == 0; }
bool moveFile(const char* from, const char* to) {
    // Atomic where the file system can; else a link, which fails as well when `to` exists; else
    // (FAT has no links) a look and a rename, which only a file made in between can outrun.
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only errors that mean the call or its flag is not supported lead on to the link; the rest,
    // EEXIST among them, go back to the caller.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    if (::link(from, to) == 0) {
        ::unlink(from);
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return false;
    struct stat there {};
    // lstat looks at the name itself, so a symbolic link that points nowhere also counts as taken;
    // the rename below would replace it.
    if (::lstat(to, &there) == 0) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from, to) == 0;
}
#endif

std::string folderOf(const std::string& path) { return path.substr(0, platform::fileNameStart(path)); }
std::string nameOf(const std::string& path) { return path.substr(platform::fileNameStart(path)); }

constexpr char kTemporarySuffix[] = ".part";
// Has to agree with the "%08x" in freshName(), since targetOfTemporary() finds the tail by
// counting this many digits.
constexpr std::size_t kTailDigits = 8;

// A hidden name beside `target` that nothing has yet: ".NAME.xxxxxxxx" and `suffix`. `make`
// tries to create or move a file there and returns errno, EEXIST when the name was taken.
template <typename Make>
bool freshName(const std::string& target, const char* suffix, std::string& name, const Make& make) {
    std::random_device random;
    // Only a taken name leads to another attempt, and the bound keeps a folder that answers EEXIST
    // every time from holding the caller forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tail[16];
        std::snprintf(tail, sizeof tail, ".%08x", static_cast<unsigned>(random()));
        // The folder part keeps its separator, so "out/x.png" becomes, for example,
        // "out/.x.png.1a2b3c4d.part". Staying in the target's folder keeps the later rename within
        // one folder.
        name = folderOf(target) + "." + nameOf(target) + tail + suffix;
        const int code = make(name);
        if (code == 0) return true;
        if (code != EEXIST) {
            errno = code;
            break;
        }
    }
    // An empty name means "no such file" to the destructor, finish() and SetAside::held(), so the
    // last name tried must not stay behind.
    name.clear();
    return false;
}

}  // namespace

// A failure to open is recorded rather than thrown, so callers test ok() after construction.
OutputFile::OutputFile(std::string target, Existing existing) : target_(std::move(target)), existing_(existing) {
    if (target_ == "-") {
        standardOutput_ = true;
#if defined(_WIN32)
        // In text mode the run-time would write each newline byte as two bytes and spoil binary
        // data.
        _setmode(1, _O_BINARY);
#endif
        fd_ = 1;
        buffer_.resize(kBufferBytes);
        return;
    }
    // A bare file name has an empty folder part, which cannot be opened, so the current folder
    // stands in.
    const std::string folder = folderOf(target_).empty() ? std::string(".") : folderOf(target_);
#if defined(__linux__)
    // O_TMPFILE takes the folder, not a file name. temporary_ stays empty on success, which tells
    // finish() that the file still needs a name.
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    // Only a file system without unnamed files falls back to a named one; a missing or closed
    // folder is the same error either way.
    const bool unnamedRefused = fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
#else
    const bool unnamedRefused = true;
#endif
    if (fd_ < 0 && unnamedRefused) {
        freshName(target_, kTemporarySuffix, temporary_, [this](const std::string& name) {
            fd_ = createExclusive(name.c_str());
            return fd_ < 0 ? errno : 0;
        });
    }
    if (fd_ < 0) {
        fail("cannot create a file in " + folder, errno);
        return;
    }
    buffer_.resize(kBufferBytes);
}

// Standard output is not owned here and stays open. An unnamed file needs no removal: the system
// frees it when its last descriptor closes. A named one is removed unless place() succeeded,
// including after a finish() that was never followed by place().
OutputFile::~OutputFile() {
    if (standardOutput_) return;
    if (fd_ >= 0) closeFile(fd_);
    if (!committed_ && !temporary_.empty()) removeFile(temporary_.c_str());
}

void OutputFile::fail(const std::string& what, int code) {
    // The first failure is kept, since later ones usually follow from it and would hide the cause.
    if (error_.empty()) error_ = what + ": " + std::generic_category().message(code);
}

bool OutputFile::writeThrough(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        // The system may take fewer bytes than asked: if 600 of 1000 go out, the pointer moves on
        // by 600 and the loop writes the other 400.
        const long n = writeSome(fd_, bytes, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write " + target_, errno);
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::flush() {
    const bool done = writeThrough(buffer_.data(), used_);
    // The buffer counts as empty even after a failed write; error_ is set by then, so nothing more
    // is accepted.
    used_ = 0;
    return done;
}

bool OutputFile::write(const void* bytes, std::size_t count) {
    if (!ok()) return false;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    if (used_ + count <= buffer_.size()) {
        std::memcpy(buffer_.data() + used_, p, count);
        used_ += count;
        return true;
    }
    // Earlier bytes have to go out first to keep the order. With 1,000,000 bytes held in the
    // 1,048,576 byte buffer, a write of 100,000 flushes the million and leaves 100,000 buffered; a
    // piece at least as large as the buffer skips it and is written directly.
    if (!flush()) return false;
    if (count >= buffer_.size()) return writeThrough(p, count);
    std::memcpy(buffer_.data(), p, count);
    used_ = count;
    return true;
}

// The caller must fill all `count` bytes before its next call on this object, since a flush writes
// them out as they stand and the space is then used again. A count larger than the buffer gives
// null without recording an error.
std::uint8_t* OutputFile::claim(std::size_t count) {
    if (!ok() || count > buffer_.size()) return nullptr;
    if (used_ + count > buffer_.size() && !flush()) return nullptr;
    std::uint8_t* room = buffer_.data() + used_;
    used_ += count;
    return room;
}

bool OutputFile::rewrite(std::uint64_t offset, const void* bytes, std::size_t count) {
    if (standardOutput_) fail("cannot seek back in standard output", ESPIPE);
    // The range to overwrite may still be in the buffer, so everything has to reach the file
    // first.
    if (!ok() || !flush()) return false;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (count > 0) {
        const long n = writeSomeAt(fd_, offset, p, count);
        if (n < 0 && errno == EINTR) continue;
        // A result of zero sets no errno, so EIO stands in for it, and the loop cannot spin
        // without progress.
        if (n <= 0) {
            fail("cannot write " + target_, n < 0 ? errno : EIO);
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

#if !defined(_WIN32)
// True means only that the output did not fail; the caller compares `copied` with `count` to learn
// whether everything came across.
bool OutputFile::copyFrom(int sourceFd, std::uint64_t offset, std::uint64_t count, std::uint64_t& copied) {
    copied = 0;
    // The kernel copy appends at the descriptor's position, so buffered bytes must be written
    // before it.
    if (!ok() || !flush()) return false;
    while (copied < count && kernelCopy_) {
        // Passing the source position by address leaves sourceFd's own position unmoved; the null
        // for the output uses and advances fd_'s.
        auto from = static_cast<off_t>(offset + copied);
        const ssize_t n = ::copy_file_range(sourceFd, &from, fd_, nullptr, static_cast<std::size_t>(count - copied), 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
        } else if (n == 0) {
            return true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
            // Stays false for this object's life, so later calls go straight to the buffer. Bytes
            // already copied count, and the loop below carries on from offset + copied.
            kernelCopy_ = false;  // not between these files here: copy through the buffer
        } else {
            fail("cannot write " + target_, errno);
            return false;
        }
    }
    while (copied < count) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, buffer_.size() - used_));
        // Bytes are still due here, so zero means a full buffer: flush it and work out the room
        // again.
        if (want == 0 && !flush()) return false;
        if (want == 0) continue;
        const ssize_t n = ::pread(sourceFd, buffer_.data() + used_, want, static_cast<off_t>(offset + copied));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        used_ += static_cast<std::size_t>(n);
        copied += static_cast<std::uint64_t>(n);
    }
    return true;
}
#endif

// The result of fallocate is dropped because this is only a hint, and a size beyond off_t is
// skipped since it could not be converted.
void OutputFile::expect(std::uint64_t bytes) {
#if defined(__linux__)
    // KEEP_SIZE: the file's length still grows only with what is written.
    if (fd_ >= 0 && bytes <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
    (void)bytes;
#endif
}

std::string OutputFile::targetOfTemporary(const std::string& name) {
    // sizeof counts the closing null, hence the 1 taken off: the suffix is 5 bytes and the tail 9,
    // a dot and eight digits. The shortest accepted name is thus 16 bytes, with one character for
    // the target.
    const std::size_t suffix = sizeof kTemporarySuffix - 1, tail = 1 + kTailDigits;
    if (name.size() < 2 + tail + suffix || name[0] != '.' ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
        return {};
    // ".x.png.1a2b3c4d.part" has 20 bytes, so the dot is at 20 - 5 - 9 = 6, and the 5 bytes from
    // index 1 give "x.png".
    const std::size_t dot = name.size() - suffix - tail;
    if (name[dot] != '.') return {};
    // Upper-case digits are refused because "%08x" prints lower case, so such a name was not made
    // by freshName().
    for (std::size_t i = dot + 1; i < dot + tail; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
            return {};
    return name.substr(1, dot - 1);
}

bool OutputFile::commit() { return finish() && place(); }

bool OutputFile::finish() {
    // A repeated call returns here, before it could touch the descriptor that the first one
    // closed.
    if (!ok() || finished_) return ok();
    if (!flush()) return false;
    if (standardOutput_) {
        finished_ = true;
        return true;
    }
#if defined(__linux__)
    if (temporary_.empty()) {
        // The unnamed file gets its name through its /proc link: linkat with AT_EMPTY_PATH would
        // need a privilege ordinary users lack.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // The /proc entry is a symbolic link, and AT_SYMLINK_FOLLOW makes linkat name the open
        // file behind it. linkat does not replace an existing name, so a taken one gives EEXIST
        // and another attempt.
        if (!freshName(target_, kTemporarySuffix, temporary_, [&self](const std::string& name) {
                return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            })) {
            fail("cannot name the finished file beside " + target_, errno);
            return false;
        }
    }
#endif
    const int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again, even if this
    // close fails.
    fd_ = -1;
    // Some file systems report a delayed write error only on close, so its result decides whether
    // the file is complete.
    if (closeFile(fd) != 0) {
        fail("cannot write " + target_, errno);
        return false;
    }
    finished_ = true;
    return true;
}

bool OutputFile::place() {
    if (!ok() || !finished_) return false;
    if (committed_) return true;
    if (standardOutput_) {
        committed_ = true;
        return true;
    }
    if (existing_ == Existing::keep && !moveFile(temporary_.c_str(), target_.c_str())) {
        std::error_code unknown;
        // A folder at the target also gives EEXIST, but it is not a file that appeared meanwhile,
        // so it is reported as EISDIR and collided_ stays false.
        if (errno == EEXIST && !std::filesystem::is_directory(platform::systemPath(target_), unknown)) {
            error_ = target_ + " appeared while it was being written, and is left as it is";
            collided_ = true;
        } else {
            fail("cannot rename the finished file to " + target_, errno == EEXIST ? EISDIR : errno);
        }
        return false;
    }
    if (existing_ == Existing::replace && !replaceFile(temporary_.c_str(), target_.c_str())) {
        fail("cannot rename the finished file to " + target_, errno);
        return false;
    }
    // temporary_ keeps its old value; this flag is what stops the destructor from removing that
    // name.
    committed_ = true;
    return true;
}

void OutputFile::withdraw() {
    // Before place() has succeeded, the target name may belong to someone else's file, so nothing
    // is removed.
    if (committed_ && !standardOutput_) removeFile(target_.c_str());
}

SetAside::SetAside(std::string path) : path_(std::move(path)) {
    std::error_code error;
    // symlink_status does not follow links, so a symbolic link is itself moved aside and its
    // destination stays put.
    const auto kind = std::filesystem::symlink_status(platform::systemPath(path_), error).type();
    if (error || kind == std::filesystem::file_type::not_found || kind == std::filesystem::file_type::directory) return;
    if (!freshName(path_, ".old", aside_, [this](const std::string& name) {
            // Never over another file: the name is checked first, and Windows refuses to move
            // onto an existing one.
            std::error_code unseen;
            if (std::filesystem::symlink_status(platform::systemPath(name), unseen).type() !=
                std::filesystem::file_type::not_found)
                return unseen ? unseen.value() : EEXIST;
            return moveFile(path_.c_str(), name.c_str()) ? 0 : errno;
        }))
        error_ = "cannot move the old " + path_ + " aside: " + std::generic_category().message(errno);
}

SetAside::~SetAside() {
    if (held()) restore();
}

bool SetAside::restore() {
    // When the move fails, aside_ keeps its name, so held() stays true and the destructor tries
    // once more.
    if (!held() || !replaceFile(aside_.c_str(), path_.c_str())) return false;
    aside_.clear();
    return true;
}

void SetAside::discard() {
    if (held()) removeFile(aside_.c_str());
    // Without this, the destructor would try to put the old file back over the new one.
    aside_.clear();
}

}  // namespace writer

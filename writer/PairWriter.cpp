#include "PairWriter.h"

#include "platform/Platform.h"
#include "reader/HeaderName.h"
#include "reader/RowDecoder.h"

#include <algorithm>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace writer {

namespace {

// Two programs writing the same pair at once would each rename two files, and their renames
// could interleave into one's header beside the other's pixels. So the renames of a pair go
// under an exclusive lock on its folder, which the system lets go when the process ends, however
// it ends: no lock file is left behind. Where the folder cannot be locked (some network file
// systems), the pair is placed as before.
class FolderLock {
public:
    explicit FolderLock(const std::string& path) {
#if !defined(_WIN32)
        const std::size_t start = platform::fileNameStart(path);
        const std::string folder = start == 0 ? std::string(".") : path.substr(0, start);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
#else
        (void)path;
#endif
    }
    ~FolderLock() {
#if !defined(_WIN32)
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

std::string PairWriter::pixelNameRefusal(const std::string& pixelPath) {
    // The last four bytes, as the header's name is made. A bare ".rgb" names no pair; only a
    // slash before it is looked for, since a trail byte of code page 932 can be a backslash
    // (never a slash).
    const std::size_t n = pixelPath.size();
    const bool endsInRgb = n > 4 && pixelPath[n - 5] != '/' && pixelPath[n - 4] == '.' &&
                           (pixelPath[n - 3] | 0x20) == 'r' && (pixelPath[n - 2] | 0x20) == 'g' &&
                           (pixelPath[n - 1] | 0x20) == 'b';
    return endsInRgb ? std::string() : "a pair's pixel file must end in .rgb";
}

PairWriter::PairWriter(const std::string& pixelPath, std::int32_t width, std::int32_t height, Existing existing)
    : pixelPath_(pixelPath), width_(width), height_(height), existing_(existing) {
    // A name ending in .rgb always names a header beside it, never itself.
    const auto header = reader::headerNameFor(pixelPath);
    const auto rowBytes = reader::rowBytesFor(width);
    error_ = pixelNameRefusal(pixelPath);
    if (!error_.empty()) {
        // refused by name; the size is not looked at
    } else if (width <= 0 || height <= 0) {
        error_ =
            "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has no rows to write";
    } else if (!rowBytes) {
        error_ = "a row of " + std::to_string(width) + " pixels is too wide for the reader";
    }
    if (header) headerPath_ = *header;
    if (!error_.empty()) return;
    expected_ = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height);
    pixels_ = std::make_unique<OutputFile>(pixelPath, existing);
    header_ = std::make_unique<OutputFile>(headerPath_, existing);
}

std::string PairWriter::error() const {
    if (!error_.empty()) return error_;
    return !pixels_->ok() ? pixels_->error() : header_->error();
}

void PairWriter::reserve(std::uint64_t bytes) {
    if (ok()) pixels_->expect(std::min(bytes, expected_));
}

bool PairWriter::write(const void* rgb, std::size_t count) {
    if (!ok()) return false;
    if (count > expected_ - written_) {
        error_ = "more pixel bytes than a " + std::to_string(width_) + " x " + std::to_string(height_) + " image holds";
        return false;
    }
    written_ += count;
    return pixels_->write(rgb, count);
}

bool PairWriter::take(Step step, OutputFile& file, bool (OutputFile::*action)()) {
    if (failAt_ == step) {
        error_ = "cannot " + std::string(step == Step::pixelFile || step == Step::headerFile ? "write" : "rename") +
                 " the pair: made to fail";
        return false;
    }
    return (file.*action)();
}

bool PairWriter::commit() {
    if (!ok()) return false;
    if (written_ != expected_) {
        error_ = "the image ended " + std::to_string(expected_ - written_) + " bytes early";
        return false;
    }
    const std::string text = headerText(width_, height_);
    if (!header_->write(text.data(), text.size())) return false;
    // Both files written out and closed before anything is replaced: a full disk shows here.
    if (!take(Step::pixelFile, *pixels_, &OutputFile::finish) || !take(Step::headerFile, *header_, &OutputFile::finish))
        return false;
    const FolderLock placing(pixelPath_);
    if (existing_ == Existing::keep) {
        // Neither file replaces another: a header that appeared meanwhile takes the new pixels away.
        if (!take(Step::pixelRename, *pixels_, &OutputFile::place)) return false;
        if (take(Step::headerRename, *header_, &OutputFile::place)) return true;
        pixels_->withdraw();
        return false;
    }
    SetAside oldPixels(pixelPath_);
    if (!oldPixels.ok()) {
        error_ = oldPixels.error();
        return false;
    }
    // On any failure from here, oldPixels puts the earlier pixel file back as it goes.
    if (!take(Step::pixelRename, *pixels_, &OutputFile::place)) return false;
    if (!take(Step::headerRename, *header_, &OutputFile::place)) {
        if (!oldPixels.restore()) pixels_->withdraw();
        return false;
    }
    oldPixels.discard();
    return true;
}

}  // namespace writer

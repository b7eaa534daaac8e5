#include "FormatWriters.h"
#include "SourceRows.h"
#include "layouts/PpmFormat.h"

#include <algorithm>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pictures {

namespace {

#if !defined(_WIN32)
class FileClosing {
public:
    explicit FileClosing(int fd) : fd_(fd) {}
    ~FileClosing() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileClosing(const FileClosing&) = delete;
    FileClosing& operator=(const FileClosing&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

#endif

}  // namespace

// The header and the pixel file's bytes unchanged, a short file padded with zeros; or the
// resized rows, in blocks of whole rows, which are made a block at a time.
bool writePpm(const WriteJob& job, runtime::Failure& why) {
    const std::uint64_t total =
        static_cast<std::uint64_t>(job.image.width) * 3 * static_cast<std::uint64_t>(job.image.height);
    const std::string header = layouts::ppm::header(job.image.width, job.image.height, total);
    job.out.write(header.data(), header.size());
    std::uint64_t done = 0;
#if !defined(_WIN32)
    if (!job.image.made) {
        // Steps of this size let the progress display move and an interruption be seen.
        constexpr std::uint64_t kStep = 64 * 1024 * 1024;
        const FileClosing source(::open(job.image.pixelPath.c_str(), O_RDONLY | O_CLOEXEC));
        while (source.fd() >= 0 && done < job.image.bytesInFile && !job.cancelled.load()) {
            std::uint64_t copied = 0;
            if (!job.out.copyFrom(source.fd(), done, std::min(kStep, job.image.bytesInFile - done), copied)) break;
            done += copied;
            job.bytesDone.fetch_add(copied, std::memory_order_relaxed);
            if (copied == 0) break;  // the file shrank: the rest reads as zeros, as the reader does
        }
    }
#endif
    SourceRows pixels;
    if (!pixels.open(job.image, why)) return false;
    pixels.inOrder();
    const std::size_t rowBytes = pixels.rowBytes();
    const std::size_t blockBytes = rowBytes <= kBlockBytes ? kBlockBytes / rowBytes * rowBytes : kBlockBytes;
    while (done < total && job.out.ok() && !job.cancelled.load()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, blockBytes));
        std::uint8_t* into = job.out.claim(n);
        if (into == nullptr) break;
        if (!pixels.readBytes(done, n, into)) {
            why = {runtime::Fault::io, "cannot read " + job.image.pixelPath};
            return false;
        }
        done += n;
        job.bytesDone.fetch_add(n, std::memory_order_relaxed);
    }
    return done == total && job.out.ok();
}

}  // namespace pictures

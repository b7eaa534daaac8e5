#include "FormatWriters.h"
#include "layouts/PpmFormat.h"
#include "reader/PixelRows.h"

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

// The header and the pixel file's bytes unchanged, a short file padded with zeros.
bool writePpm(const SourceImage& image, const WriterOptions&, writer::OutputFile& out, runtime::Workers&,
              const std::atomic<bool>& cancelled, std::atomic<std::uint64_t>& bytesDone, std::string& why) {
    const std::uint64_t total = static_cast<std::uint64_t>(image.width) * 3 * static_cast<std::uint64_t>(image.height);
    const std::string header = layouts::ppm::header(image.width, image.height, total);
    out.write(header.data(), header.size());
    std::uint64_t done = 0;
#if !defined(_WIN32)
    {
        // Steps of this size let the progress display move and an interruption be seen.
        constexpr std::uint64_t kStep = 64 * 1024 * 1024;
        const FileClosing source(::open(image.pixelPath.c_str(), O_RDONLY | O_CLOEXEC));
        while (source.fd() >= 0 && done < image.bytesInFile && !cancelled.load()) {
            std::uint64_t copied = 0;
            if (!out.copyFrom(source.fd(), done, std::min(kStep, image.bytesInFile - done), copied)) break;
            done += copied;
            bytesDone.fetch_add(copied, std::memory_order_relaxed);
            if (copied == 0) break;  // the file shrank: the rest reads as zeros, as the reader does
        }
    }
#endif
    reader::RgbRowReader pixels(image.pixelPath.c_str(), image.width, image.height);
    while (done < total && out.ok() && !cancelled.load()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, kBlockBytes));
        std::uint8_t* into = out.claim(n);
        if (into == nullptr) break;
        if (!pixels || !pixels.readBytes(done, n, into)) {
            why = "cannot read " + image.pixelPath;
            return false;
        }
        done += n;
        bytesDone.fetch_add(n, std::memory_order_relaxed);
    }
    return done == total && out.ok();
}

}  // namespace pictures

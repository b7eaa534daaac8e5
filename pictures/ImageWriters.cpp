#include "ImageWriters.h"

#include "BmpFormat.h"
#include "PngEncoder.h"
#include "PpmFormat.h"
#include "platform/Platform.h"
#include "reader/PixelRows.h"
#include "reader/SwapRedBlue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lrgb {

namespace {

// Big enough that each block costs few system calls, small enough to stay in cache; below the
// output file's own buffer, so a block always fits it.
constexpr std::size_t kBlockBytes = 512 * 1024;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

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

// The header and the pixel file's bytes unchanged, a short file padded with zeros.
bool writePpm(const SourceImage& image, files::OutputFile& out, const std::atomic<bool>& cancelled,
              std::atomic<std::uint64_t>& bytesDone, std::string& why) {
    const std::uint64_t total = static_cast<std::uint64_t>(image.width) * 3 * static_cast<std::uint64_t>(image.height);
    const std::string header = ppm::header(image.width, image.height, total);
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

// Rows of blue, green, red padded to four bytes. The pixel file's rows are read straight into
// the output's buffer and exchanged there, in place.
bool writeBmp(const SourceImage& image, files::OutputFile& out, const std::array<std::uint8_t, bmp::kHeaderBytes>& header,
              const std::atomic<bool>& cancelled, std::atomic<std::uint64_t>& bytesDone, std::string& why) {
    out.write(header.data(), header.size());
    reader::RgbRowReader pixels(image.pixelPath.c_str(), image.width, image.height);
    if (!pixels) {
        why = "cannot read " + image.pixelPath;
        return false;
    }
    const reader::SwapKernel swapRedBlue = reader::bestSwapKernel();
    const std::size_t rowBytes = pixels.rowBytes();
    const std::size_t stride = static_cast<std::size_t>(bmp::rowStride(static_cast<std::uint32_t>(image.width)));
    const std::size_t padding = stride - rowBytes;
    const auto failed = [&] {
        if (why.empty() && out.ok()) why = "cannot read " + image.pixelPath;
        return false;
    };
    if (stride <= kBlockBytes) {
        const auto rowsPerBlock = static_cast<std::int32_t>(std::min<std::size_t>(
            kBlockBytes / stride, static_cast<std::size_t>(image.height)));
        for (std::int32_t row = 0; row < image.height; row += rowsPerBlock) {
            if (cancelled.load()) return false;
            const std::int32_t rows = std::min(rowsPerBlock, image.height - row);
            std::uint8_t* block = out.claim(static_cast<std::size_t>(rows) * stride);
            if (block == nullptr || !pixels.readRows(row, rows, block)) return failed();
            // The rows arrive back to back; from the last one down, each moves to its padded place.
            for (std::int32_t r = rows - 1; r >= 0 && padding > 0; --r) {
                std::uint8_t* to = block + static_cast<std::size_t>(r) * stride;
                std::memmove(to, block + static_cast<std::size_t>(r) * rowBytes, rowBytes);
                std::memset(to + rowBytes, 0, padding);
            }
            if (padding == 0) swapRedBlue(block, static_cast<std::size_t>(rows) * static_cast<std::size_t>(image.width));
            for (std::int32_t r = 0; r < rows && padding > 0; ++r)
                swapRedBlue(block + static_cast<std::size_t>(r) * stride, static_cast<std::size_t>(image.width));
            bytesDone.fetch_add(static_cast<std::uint64_t>(rows) * rowBytes, std::memory_order_relaxed);
        }
        return out.ok();
    }
    // A row wider than a block goes in pieces of whole pixels.
    const std::size_t pieceBytes = kBlockBytes / 3 * 3;
    for (std::int32_t row = 0; row < image.height; ++row) {
        for (std::size_t at = 0; at < rowBytes; at += pieceBytes) {
            if (cancelled.load()) return false;
            const std::size_t n = std::min(pieceBytes, rowBytes - at);
            std::uint8_t* piece = out.claim(n);
            if (piece == nullptr || !pixels.readBytes(static_cast<std::uint64_t>(row) * rowBytes + at, n, piece)) return failed();
            swapRedBlue(piece, n / 3);
            bytesDone.fetch_add(n, std::memory_order_relaxed);
        }
        std::uint8_t* pad = out.claim(padding);
        if (pad == nullptr) return failed();
        std::fill(pad, pad + padding, std::uint8_t{0});
    }
    return out.ok();
}

}  // namespace

std::optional<ImageFormat> formatNamed(const std::string& name) {
    const std::string n = lower(name);
    if (n == "png") return ImageFormat::png;
    if (n == "bmp") return ImageFormat::bmp;
    if (n == "ppm") return ImageFormat::ppm;
    return std::nullopt;
}

std::optional<ImageFormat> formatOfPath(const std::string& path) {
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < platform::fileNameStart(path)) return std::nullopt;
    return formatNamed(path.substr(dot + 1));
}

const char* extensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return "png";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::ppm: return "ppm";
    }
    return "";
}

bool writeImage(ImageFormat format, const SourceImage& image, const WriterOptions& options, files::OutputFile& out,
                Workers& workers, const std::atomic<bool>& cancelled, std::atomic<std::uint64_t>& bytesDone,
                std::string& why) {
    if (image.width <= 0 || image.height <= 0) {
        why = "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) + " cannot be written";
        return false;
    }
    bool written = false;
    switch (format) {
    case ImageFormat::ppm: written = writePpm(image, out, cancelled, bytesDone, why); break;
    case ImageFormat::bmp: {
        const auto header = bmp::header(image.width, image.height);
        if (!header) {
            why = "a BMP cannot hold " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                  " pixels (over 4 GiB); choose png or ppm";
            return false;
        }
        written = writeBmp(image, out, *header, cancelled, bytesDone, why);
        break;
    }
    case ImageFormat::png:
        written = writePng({image.pixelPath, image.width, image.height}, planForLevel(options.pngLevel), out, workers,
                           cancelled, bytesDone, why);
        break;
    }
    if (!written && why.empty()) why = cancelled.load() ? "interrupted" : out.ok() ? "cannot read " + image.pixelPath : out.error();
    if (!out.ok()) why = out.error();
    return written;
}

}  // namespace lrgb

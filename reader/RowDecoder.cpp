#include "RowDecoder.h"

#include "SwapRedBlue.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reader {

namespace {

std::size_t readFully(platform::PixelFile& file, std::uint8_t* into, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        std::size_t n = file.read(into + got, count - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

// Rows of at least this size are read straight into the row buffer and exchanged there: a read
// per row costs little at this size, and a block beside such a row would push both out of a
// core's L2 cache.
constexpr std::size_t kRowByRowBytes = kReadBlockBytes / 2;

void deliverRowByRow(platform::PixelFile& file, std::int32_t width, std::int32_t height, std::uint8_t* row,
                     RowConsumer& consumer) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    const SwapKernel swapRedBlue = bestSwapKernel();
    bool fileHasMore = true;
    for (std::int32_t r = 0; r < height; ++r) {
        std::size_t got = fileHasMore ? readFully(file, row, rowBytes) : 0;
        if (got < rowBytes) {
            fileHasMore = false;
            std::memset(row + got, 0, rowBytes - got);
        }
        swapRedBlue(row, static_cast<std::size_t>(width));
        if (!consumer.takeRow(r, width - 1, row)) return;
    }
}

// The image's bytes from the start of the file, a block at a time, never past the image. The
// block size is a multiple of 3, so only the file's end can cut a pixel; its missing bytes
// read as zero.
class PixelBlocks {
public:
    PixelBlocks(platform::PixelFile& file, std::uint8_t* block, std::size_t blockBytes, std::uint64_t imageBytes)
        : file_(file), block_(block), blockBytes_(blockBytes), unrequested_(imageBytes) {}

    // block()[taken, held) are pixels read but not yet handed out; both stay multiples of 3.
    const std::uint8_t* block() const { return block_; }
    std::size_t taken = 0, held = 0;

    // Reads the next block once the last is used up; false when the file has nothing more.
    bool refill() {
        if (fileEnded_) return false;
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes_, unrequested_));
        std::size_t got = readFully(file_, block_, wanted);
        unrequested_ -= wanted;
        if (got < wanted) {
            fileEnded_ = true;
            const std::size_t whole = (got + 2) / 3 * 3;
            std::memset(block_ + got, 0, whole - got);
            got = whole;
        }
        taken = 0;
        held = got;
        return held > 0;
    }

private:
    platform::PixelFile& file_;
    std::uint8_t* block_;
    std::size_t blockBytes_;
    std::uint64_t unrequested_;
    bool fileEnded_ = false;
};

// One instance with the plain loop inlined, for rows so narrow that a kernel call would cost
// more than their pixels, and one with the CPU's best kernel.
template <typename Exchange>
void deliverFromBlocks(PixelBlocks& blocks, std::int32_t width, std::int32_t height, std::uint8_t* row,
                       RowConsumer& consumer, Exchange exchange) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    for (std::int32_t r = 0; r < height; ++r) {
        if (blocks.held - blocks.taken >= rowBytes) {
            exchange(blocks.block() + blocks.taken, row, static_cast<std::size_t>(width));
            blocks.taken += rowBytes;
        } else {
            std::size_t filled = 0;
            while (filled < rowBytes && (blocks.taken < blocks.held || blocks.refill())) {
                const std::size_t n = std::min(rowBytes - filled, blocks.held - blocks.taken);
                exchange(blocks.block() + blocks.taken, row + filled, n / 3);
                blocks.taken += n;
                filled += n;
            }
            if (filled < rowBytes) std::memset(row + filled, 0, rowBytes - filled);
        }
        if (!consumer.takeRow(r, width - 1, row)) return;
    }
}

}  // namespace

std::optional<std::size_t> rowBytesFor(std::int32_t width) {
    if (width < 0 || width > std::numeric_limits<std::int32_t>::max() / 3) return std::nullopt;
    return static_cast<std::size_t>(width) * 3;
}

DecodeStatus decodePixelFile(const char* path, std::int32_t width, std::int32_t height,
                             RowConsumer& consumer) {
    const std::optional<std::size_t> rowBytes = rowBytesFor(width);
    if (!rowBytes) return DecodeStatus::badWidth;
    platform::ZeroedBlock buffer(std::max(*rowBytes, kRowBufferMinimum));
    if (!buffer) return DecodeStatus::noMemory;
    // Both factors are below 2^31, so the product fits 64 bits.
    const std::uint64_t imageBytes = height > 0 ? std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height) : 0;
    const bool rowByRow = *rowBytes >= kRowByRowBytes;
    const auto blockBytes =
        rowByRow ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockBytes, imageBytes));
    platform::ScratchBlock block(blockBytes);
    if (!block) return DecodeStatus::noMemory;
    platform::PixelFile file(path);
    if (!file) return DecodeStatus::noPixelFile;

    if (rowByRow) {
        deliverRowByRow(file, width, height, buffer.data(), consumer);
        return DecodeStatus::delivered;
    }
    PixelBlocks blocks(file, block.data(), blockBytes, imageBytes);
    constexpr std::int32_t kNarrowRowPixels = 8;
    if (width < kNarrowRowPixels) {
        const auto plain = [](const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount) {
            swapCopyRedBluePlain(from, to, pixelCount);
        };
        deliverFromBlocks(blocks, width, height, buffer.data(), consumer, plain);
    } else {
        deliverFromBlocks(blocks, width, height, buffer.data(), consumer, bestSwapCopyKernel());
    }
    return DecodeStatus::delivered;
}

const char* describe(DecodeStatus status) {
    switch (status) {
    case DecodeStatus::delivered: return "ok";
    case DecodeStatus::badWidth: return "width is negative or too large for a row";
    case DecodeStatus::noMemory: return "not enough memory for one row";
    case DecodeStatus::noPixelFile: return "no pixel file";
    }
    return "unknown";
}

}  // namespace reader

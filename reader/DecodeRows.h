// The row decoder's loop, for callers that name their consumer's type: the module's own row
// sink, whose call to the host's callback then goes in line instead of through a virtual call
// per row, which on one-pixel rows costs as much as the rest of the decode. `decodePixelFile`
// is this same loop for any RowConsumer.
#pragma once

#include "RowDecoder.h"
#include "SwapRedBlue.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace reader {

namespace detail {

std::size_t readFully(platform::PixelFile& file, std::uint8_t* into, std::size_t count);

// Rows of at least this size are read straight into the row buffer and exchanged there: a read
// per row costs little at this size, and a block beside such a row would push both out of a
// core's L2 cache.
constexpr std::size_t kRowByRowBytes = kReadBlockBytes / 2;

template <typename Consumer>
void deliverRowByRow(platform::PixelFile& file, std::int32_t width, std::int32_t height, std::uint8_t* row,
                     Consumer& consumer) {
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
    bool refill();

private:
    platform::PixelFile& file_;
    std::uint8_t* block_;
    std::size_t blockBytes_;
    std::uint64_t unrequested_;
    bool fileEnded_ = false;
};

// One instance with the plain loop inlined, for rows so narrow that a kernel call would cost
// more than their pixels, and one with the CPU's best kernel.
template <typename Consumer, typename Exchange>
void deliverFromBlocks(PixelBlocks& blocks, std::int32_t width, std::int32_t height, std::uint8_t* row,
                       Consumer& consumer, Exchange exchange) {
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

}  // namespace detail

// As decodePixelFile; `consumer.takeRow` is called as there.
template <typename Consumer>
DecodeStatus decodePixelFileInto(const char* path, std::int32_t width, std::int32_t height, Consumer& consumer) {
    const std::optional<std::size_t> rowBytes = rowBytesFor(width);
    if (!rowBytes) return DecodeStatus::badWidth;
    platform::ZeroedBlock buffer(std::max(*rowBytes, kRowBufferMinimum));
    if (!buffer) return DecodeStatus::noMemory;
    // Both factors are below 2^31, so the product fits 64 bits.
    const std::uint64_t imageBytes = height > 0 ? std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height) : 0;
    const bool rowByRow = *rowBytes >= detail::kRowByRowBytes;
    const auto blockBytes =
        rowByRow ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockBytes, imageBytes));
    platform::ScratchBlock block(blockBytes);
    if (!block) return DecodeStatus::noMemory;
    platform::PixelFile file(path);
    if (!file) return DecodeStatus::noPixelFile;

    if (rowByRow) {
        detail::deliverRowByRow(file, width, height, buffer.data(), consumer);
        return DecodeStatus::delivered;
    }
    detail::PixelBlocks blocks(file, block.data(), blockBytes, imageBytes);
    constexpr std::int32_t kNarrowRowPixels = 8;
    if (width < kNarrowRowPixels) {
        const auto plain = [](const std::uint8_t* from, std::uint8_t* to, std::size_t pixelCount) {
            swapCopyRedBluePlain(from, to, pixelCount);
        };
        detail::deliverFromBlocks(blocks, width, height, buffer.data(), consumer, plain);
    } else {
        detail::deliverFromBlocks(blocks, width, height, buffer.data(), consumer, bestSwapCopyKernel());
    }
    return DecodeStatus::delivered;
}

}  // namespace reader

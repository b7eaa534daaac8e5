/*
 * Writes a job's picture as a BMP: the header first, then the pixel rows, each followed by zero
 * bytes up to the stride. Pixel bytes are read into space claimed from the output, so padding and
 * the red-blue exchange happen there before the next claim. Rows that fit a block go many at a
 * time; wider ones go in pieces. Cancellation is checked before each claim of pixel space and
 * returns false without setting a reason.
 */
#include "layouts/BmpFormat.h"
#include "FormatWriters.h"
#include "SourceRows.h"
#include "reader/SwapRedBlue.h"

#include <algorithm>
#include <cstring>

namespace pictures {

// Rows of blue, green, red padded to four bytes. The source's rows (the pixel file's, or the
// resized ones) go straight into the output's buffer and are exchanged there, in place.
bool writeBmp(const WriteJob& job, runtime::Failure& why) {
    const auto header = layouts::bmp::header(job.image.width, job.image.height);
    if (!header) {
        why = {runtime::Fault::tooLarge, "a BMP cannot hold " + std::to_string(job.image.width) + " x " +
                                             std::to_string(job.image.height) + " pixels (over 4 GiB)"};
        return false;
    }
    job.out.write(header->data(), header->size());
    SourceRows pixels;
    if (!pixels.open(job.image, why)) return false;
    pixels.inOrder();
    const reader::SwapKernel swapRedBlue = reader::bestSwapKernel();
    const std::size_t rowBytes = pixels.rowBytes();
    const std::size_t stride =
        static_cast<std::size_t>(layouts::bmp::rowStride(static_cast<std::uint32_t>(job.image.width)));
    const std::size_t padding = stride - rowBytes;
    // A reason already set is kept, and a failed output returns false with none added here; only
    // when neither explains the failure is the pixel file blamed.
    const auto failed = [&] {
        if (!why && job.out.ok()) why = {runtime::Fault::io, "cannot read " + job.image.pixelPath};
        return false;
    };
    if (stride <= kBlockBytes) {
        // At least 1, since the stride fits a block here; with 0 the loop below would never
        // advance.
        const auto rowsPerBlock = static_cast<std::int32_t>(
            std::min<std::size_t>(kBlockBytes / stride, static_cast<std::size_t>(job.image.height)));
        for (std::int32_t row = 0; row < job.image.height; row += rowsPerBlock) {
            if (job.cancelled.load()) return false;
            const std::int32_t rows = std::min(rowsPerBlock, job.image.height - row);
            std::uint8_t* block = job.out.claim(static_cast<std::size_t>(rows) * stride);
            if (block == nullptr || !pixels.readRows(row, rows, block)) return failed();
            // The rows arrive back to back; from the last one down, each moves to its padded place.
            for (std::int32_t r = rows - 1; r >= 0 && padding > 0; --r) {
                // Going downwards keeps unmoved rows intact: at 15 bytes a row and a stride of 16,
                // row 2 moves from 30 to 32, then row 1 from 15 to 16, and only then does row 0's
                // padding overwrite byte 15. Source and destination can overlap, hence memmove.
                std::uint8_t* to = block + static_cast<std::size_t>(r) * stride;
                std::memmove(to, block + static_cast<std::size_t>(r) * rowBytes, rowBytes);
                std::memset(to + rowBytes, 0, padding);
            }
            // Without padding the block is one unbroken run of pixels, so a single call covers it;
            // otherwise padding bytes would shift the groups of three, and each row is exchanged
            // separately.
            if (padding == 0)
                swapRedBlue(block, static_cast<std::size_t>(rows) * static_cast<std::size_t>(job.image.width));
            for (std::int32_t r = 0; r < rows && padding > 0; ++r)
                swapRedBlue(block + static_cast<std::size_t>(r) * stride, static_cast<std::size_t>(job.image.width));
            // Progress counts pixel bytes only, without header or padding.
            job.bytesDone.fetch_add(static_cast<std::uint64_t>(rows) * rowBytes, std::memory_order_relaxed);
        }
        return job.out.ok();
    }
    // A row wider than a block goes in pieces of whole pixels.
    const std::size_t pieceBytes = kBlockBytes / 3 * 3;
    for (std::int32_t row = 0; row < job.image.height; ++row) {
        for (std::size_t at = 0; at < rowBytes; at += pieceBytes) {
            if (job.cancelled.load()) return false;
            const std::size_t n = std::min(pieceBytes, rowBytes - at);
            std::uint8_t* piece = job.out.claim(n);
            if (piece == nullptr || !pixels.readBytes(static_cast<std::uint64_t>(row) * rowBytes + at, n, piece))
                return failed();
            swapRedBlue(piece, n / 3);
            job.bytesDone.fetch_add(n, std::memory_order_relaxed);
        }
        std::uint8_t* pad = job.out.claim(padding);
        if (pad == nullptr) return failed();
        std::fill(pad, pad + padding, std::uint8_t{0});
    }
    return job.out.ok();
}

}  // namespace pictures

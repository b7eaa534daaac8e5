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
    const std::size_t blockBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlockBytes, imageBytes));
    platform::ScratchBlock block(blockBytes);
    if (!block) return DecodeStatus::noMemory;
    platform::PixelFile file(path);
    if (!file) return DecodeStatus::noPixelFile;

    const SwapCopyKernel swapCopy = bestSwapCopyKernel();
    // Below this a kernel call costs more than the exchange itself.
    constexpr std::int32_t kNarrowRowPixels = 8;
    const bool narrowRows = width < kNarrowRowPixels;
    std::uint8_t* const row = buffer.data();
    std::uint64_t unrequested = imageBytes;
    // block[taken, held) holds pixels read but not yet delivered. Both stay multiples of 3.
    std::size_t taken = 0, held = 0;
    bool fileEnded = false;
    for (std::int32_t r = 0; r < height; ++r) {
        std::size_t filled = 0;
        while (filled < *rowBytes) {
            if (taken == held) {
                if (fileEnded) break;
                const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(blockBytes, unrequested));
                std::size_t got = readFully(file, block.data(), wanted);
                unrequested -= wanted;
                if (got < wanted) {
                    // A pixel cut by the file's end goes out with its missing bytes zero.
                    fileEnded = true;
                    const std::size_t whole = (got + 2) / 3 * 3;
                    std::memset(block.data() + got, 0, whole - got);
                    got = whole;
                }
                taken = 0;
                held = got;
                if (held == 0) break;
            }
            const std::size_t n = std::min(*rowBytes - filled, held - taken);
            if (narrowRows) {
                swapCopyRedBluePlain(block.data() + taken, row + filled, n / 3);
            } else {
                swapCopy(block.data() + taken, row + filled, n / 3);
            }
            taken += n;
            filled += n;
        }
        if (filled < *rowBytes) std::memset(row + filled, 0, *rowBytes - filled);
        if (!consumer.takeRow(r, width - 1, row)) break;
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

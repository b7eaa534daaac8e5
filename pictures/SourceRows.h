// The rows every writer takes, through one seam: the pixel file's own, read straight into the
// writer's memory, or rows made from it by a RowMaker (a resize), of the size the SourceImage
// says. A slot keeps its pixel file open from one piece to the next while it serves the same
// image: each worker opens a file once, not once for every piece it makes of it. Internal to
// the writers of pictures/; the makers are the engine's.
#pragma once

#include "ImageWriters.h"
#include "reader/PixelRows.h"
#include "runtime/Failure.h"
#include "runtime/OrderedPieces.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace pictures {

// Rows made from the pixel file rather than read from it. It runs its own pieces on the run's
// workers and keeps its per-thread state, so a writer only asks for rows.
class RowMaker {
public:
    virtual ~RowMaker() = default;
    // Rows [first, first + count) of the image made, red, green, blue, back to back, into
    // `into`. False for rows outside it or when the pixel file cannot be read; throws
    // std::bad_alloc when its state cannot be had.
    virtual bool makeRows(std::int32_t first, std::int32_t count, std::uint8_t* into) const = 0;
    // Pixels [first, first + count) of one row, for rows too wide to hold whole.
    virtual bool makePixels(std::int32_t row, std::int32_t first, std::int32_t count, std::uint8_t* into) const = 0;
};

// The pixel file would not open: with the system's reason (too many open files, permission
// denied), which the open left in `code` (errno, read at once).
inline runtime::Failure unopenedPixels(const std::string& path, int code) {
    return {runtime::Fault::io, "cannot open " + path + (code ? ": " + std::generic_category().message(code) : "")};
}

class SourceRows {
public:
    // Ready for the image's rows; false, with the reason, when its pixel file will not open.
    bool open(const SourceImage& image, runtime::Failure& why) {
        height_ = image.height;
        rowBytes_ = static_cast<std::size_t>(std::max(image.width, 0)) * 3;
        maker_ = image.made;
        batchRows_ = 0;  // made rows are kept for this piece only
        if (maker_) return true;
        if (!file_ || image.pixelPath != path_ || image.width != fileWidth_ || image.height != fileHeight_) {
            file_.reset();  // the last image's file closed before the next opens
            errno = 0;      // what the open leaves there is its reason
            file_.emplace(image.pixelPath.c_str(), image.width, image.height);
            path_ = image.pixelPath, fileWidth_ = image.width, fileHeight_ = image.height;
        }
        if (*file_) return true;
        why = unopenedPixels(image.pixelPath, errno);
        return false;
    }

    // For a writer that takes every row front to back, a block at a time on one thread: made
    // rows are then made ahead in batches of about kAheadBytes, so that the maker's pieces keep
    // the workers busy however few rows a block holds.
    void inOrder() { inOrder_ = true; }

    std::size_t rowBytes() const { return rowBytes_; }

    // Rows [first, first + count) into `into`, count * rowBytes() bytes. False for rows outside
    // the image or a failed read.
    bool readRows(std::int32_t first, std::int32_t count, std::uint8_t* into) {
        if (!maker_) return file_->readRows(first, count, into);
        if (!inOrder_ || count < 0 || static_cast<std::size_t>(count) * rowBytes_ >= kAheadBytes)
            return maker_->makeRows(first, count, into);
        for (std::int32_t done = 0; done < count;) {
            const std::int32_t row = first + done;
            if (row < batchFirst_ || row >= batchFirst_ + batchRows_) {
                const auto rows = static_cast<std::int32_t>(
                    std::clamp<std::size_t>(kAheadBytes / std::max<std::size_t>(rowBytes_, 1), 1,
                                            static_cast<std::size_t>(std::max(height_ - row, 1))));
                batchRows_ = 0;
                if (!maker_->makeRows(row, rows, runtime::sized(batch_, static_cast<std::uint64_t>(rows) * rowBytes_)))
                    return false;
                batchFirst_ = row, batchRows_ = rows;
            }
            const std::int32_t n = std::min(count - done, batchFirst_ + batchRows_ - row);
            std::memcpy(into + static_cast<std::size_t>(done) * rowBytes_,
                        batch_.data() + static_cast<std::size_t>(row - batchFirst_) * rowBytes_,
                        static_cast<std::size_t>(n) * rowBytes_);
            done += n;
        }
        return true;
    }

    // Any span of the image's bytes, for rows too wide to take whole. Of made rows, whole rows
    // are made together; a part of a row is made alone, the pixels it touches and no more.
    bool readBytes(std::uint64_t offset, std::size_t count, std::uint8_t* into) {
        if (!maker_) return file_->readBytes(offset, count, into);
        const std::uint64_t total = std::uint64_t{rowBytes_} * static_cast<std::uint64_t>(std::max(height_, 0));
        if (offset > total || count > total - offset) return false;
        while (count > 0) {
            const auto row = static_cast<std::int32_t>(offset / rowBytes_);
            const auto within = static_cast<std::size_t>(offset % rowBytes_);
            std::size_t n = 0;
            if (within == 0 && count >= rowBytes_) {
                const auto rows = static_cast<std::int32_t>(count / rowBytes_);
                if (!readRows(row, rows, into)) return false;
                n = static_cast<std::size_t>(rows) * rowBytes_;
            } else {
                n = std::min(count, rowBytes_ - within);
                const std::size_t first = within / 3, end = (within + n + 2) / 3;
                // Whole pixels (the writers' pieces) go straight into place.
                const bool whole = within % 3 == 0 && n % 3 == 0;
                std::uint8_t* pixels = whole ? into : runtime::sized(span_, (end - first) * 3);
                if (!maker_->makePixels(row, static_cast<std::int32_t>(first), static_cast<std::int32_t>(end - first),
                                        pixels))
                    return false;
                if (!whole) std::memcpy(into, pixels + within % 3, n);
            }
            into += n, offset += n, count -= n;
        }
        return true;
    }

private:
    // Made rows taken in order are made this many bytes ahead: a few bands of each of the
    // maker's pieces, and small beside the 64 MB a run may take.
    static constexpr std::size_t kAheadBytes = 2 * 1024 * 1024;

    std::optional<reader::RgbRowReader> file_;
    std::string path_;
    std::int32_t fileWidth_ = 0, fileHeight_ = 0;
    std::int32_t height_ = 0;
    std::size_t rowBytes_ = 0;
    const RowMaker* maker_ = nullptr;
    bool inOrder_ = false;
    std::vector<std::uint8_t> batch_;
    std::int32_t batchFirst_ = 0, batchRows_ = 0;
    std::vector<std::uint8_t> span_;
};

}  // namespace pictures

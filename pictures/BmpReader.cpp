#include "FormatReaders.h"
#include "layouts/SampleRules.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace pictures {

namespace {

// Layout: a 14-byte file header ("BM", size, reserved, offset of the pixels), then an info header
// whose first four bytes give its size: 12 (OS/2 1.x: 16-bit width and height, 3-byte palette
// entries) or 40 and its extensions 52, 56, 64, 108, 124 (32-bit signed width and height,
// 4-byte entries). A negative height means rows top first; otherwise the bottom row comes
// first. Rows are padded to four bytes. 1, 4 and 8 bits are palette indexes, most significant
// bits first; 24 bits are blue, green, red; 16 and 32 bits are little-endian words cut by
// channel masks, which follow a 40-byte header when the compression is 3 (bit fields) or 6
// (with alpha), and sit inside the larger headers. Compressions 1 and 2 run-length encode 8- and
// 4-bit indexes: a count and a value make a run; a zero count starts an escape: 0 ends the row,
// 1 the image, 2 moves the cursor right and down by the next two bytes, and 3 to 255 are that
// many literal pixels, padded to an even number of bytes. Pixels the stream skips are black.
// OS/2 2.x (the 64-byte header) gives compression 4 another meaning: the same runs of 24-bit
// pixels, each value three bytes (blue, green, red), not JPEG data.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

struct ChannelMask {
    std::uint32_t mask = 0, shift = 0, max = 0;
    ChannelMask() = default;
    explicit ChannelMask(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1u) == 0) ++shift;
        max = m >> shift;
    }
    std::uint8_t of(std::uint32_t word) const {
        return max == 0 ? 0 : layouts::scaledSample((word & mask) >> shift, max);
    }
};

class BmpReader final : public ImageReader {
public:
    explicit BmpReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) { kind_ = "BMP"; }

    // Reads the headers after the two magic bytes.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        std::uint8_t head[12 + 124] = {};  // the rest of the file header, then the largest info header
        if (file_->read(head, 16) != 16) return fail(runtime::Fault::cutShort, "the BMP header is cut short");
        const std::uint32_t pixelOffset = le32(head + 8);
        const std::uint32_t infoSize = le32(head + 12);
        const std::uint8_t* info = head + 12;
        const bool core = infoSize == 12;
        if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
            infoSize != 124) {
            return fail(runtime::Fault::unsupported,
                        "an info header of " + std::to_string(infoSize) + " bytes is no BMP version this reads");
        }
        if (file_->read(head + 16, infoSize - 4) != infoSize - 4)
            return fail(runtime::Fault::cutShort, "the BMP header is cut short");

        std::int64_t w, h;
        std::uint32_t planes, compression = 0, colours = 0;
        if (core) {
            w = le16(info + 4);
            h = le16(info + 6);
            planes = le16(info + 8);
            bits_ = le16(info + 10);
        } else {
            w = static_cast<std::int32_t>(le32(info + 4));
            h = static_cast<std::int32_t>(le32(info + 8));
            planes = le16(info + 12);
            bits_ = le16(info + 14);
            compression = le32(info + 16);
            colours = le32(info + 32);
        }
        topFirst_ = h < 0;
        if (h < 0) h = -h;
        if (w <= 0 || h <= 0 || h > INT32_MAX)
            return fail(runtime::Fault::damaged, "the image has no pixels, or a size no BMP holds");
        if (planes != 1)
            return fail(runtime::Fault::damaged, "the header's plane count is " + std::to_string(planes) + ", not 1");
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        if (!widthFitsAPair()) return false;

        const bool fields = compression == 3 || compression == 6;
        const bool os2 = infoSize == 64;
        if (compression == 1 || compression == 2 || (os2 && compression == 4)) {
            runLength_ = compression == 1 ? 8 : compression == 2 ? 4 : 24;
            if (bits_ != runLength_)
                return fail(runtime::Fault::damaged, "run-length compression " + std::to_string(compression) +
                                                         " with " + std::to_string(bits_) + " bits per pixel");
        }
        if ((compression == 4 && !os2) || compression == 5)
            return fail(runtime::Fault::unsupported, "BMPs holding JPEG or PNG data are not supported");
        if (compression != 0 && runLength_ == 0 && !(fields && infoSize != 64)) {
            return fail(runtime::Fault::unsupported,
                        "the compression " + std::to_string(compression) + " is no BMP kind this reads");
        }
        const bool palette = bits_ == 1 || bits_ == 4 || bits_ == 8;
        if (!palette && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            return fail(runtime::Fault::unsupported,
                        std::to_string(bits_) + " bits per pixel is no BMP kind this reads");
        }
        if (fields && bits_ != 16 && bits_ != 32)
            return fail(runtime::Fault::damaged, "bit fields need 16 or 32 bits per pixel");
        if (core && (bits_ == 16 || bits_ == 32))
            return fail(runtime::Fault::unsupported, "an OS/2 BMP has no 16- or 32-bit kind");

        std::uint64_t tableAt = 14 + std::uint64_t{infoSize};
        if (bits_ == 16) masks_ = {ChannelMask(0x7C00), ChannelMask(0x03E0), ChannelMask(0x001F), ChannelMask()};
        if (bits_ == 32) masks_ = {ChannelMask(0xFF0000), ChannelMask(0xFF00), ChannelMask(0xFF), ChannelMask()};
        if (fields) {
            std::uint8_t words[16];
            const std::uint8_t* at = info + 40;
            if (infoSize == 40) {
                const std::size_t count = compression == 6 ? 16 : 12;
                if (file_->read(words, count) != count)
                    return fail(runtime::Fault::cutShort, "the BMP header is cut short");
                tableAt += count;
                at = words;
            }
            const bool alpha = compression == 6 || infoSize >= 56;
            masks_ = {ChannelMask(le32(at)), ChannelMask(le32(at + 4)), ChannelMask(le32(at + 8)),
                      ChannelMask(alpha ? le32(at + 12) : 0)};
        }
        if (pixelOffset < tableAt)
            return fail(runtime::Fault::damaged, "the pixels are said to start inside the header");
        if (palette) {
            const std::uint32_t full = 1u << bits_;
            const std::size_t entry = core ? 3 : 4;
            // The palette ends where the pixels begin, whatever size the header gives it.
            const std::uint64_t room = (pixelOffset - tableAt) / entry;
            const std::uint32_t count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(colours == 0 || colours > full ? full : colours, room));
            std::vector<std::uint8_t> table(count * entry);
            if (!file_->seek(tableAt) || file_->read(table.data(), table.size()) != table.size()) {
                return fail(runtime::Fault::cutShort, "the palette is cut short");
            }
            // Indexes past the palette show as black, as most viewers show them, with a warning.
            palette_.assign(full, {0, 0, 0});
            paletteGiven_ = count;
            for (std::uint32_t i = 0; i < count; ++i) {
                palette_[i] = {table[i * entry + 2], table[i * entry + 1], table[i * entry]};
            }
        }

        pixelOffset_ = pixelOffset;
        if (runLength_ != 0) {
            if (!guardAllows()) return false;
            // The index holds an entry for each row the stream enters, and each entry costs the
            // stream two bytes at least: so the file's size bounds it, not the height alone.
            const std::uint64_t streamBytes = fileBytes_ > pixelOffset_ ? fileBytes_ - pixelOffset_ : 0;
            const std::uint64_t entries =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(height_), streamBytes / 2 + 1);
            if (!takeMemory(entries * sizeof(RowEntry), "a run-length BMP is indexed by row while read")) return false;
            rowEntries_.reserve(static_cast<std::size_t>(entries));
            if (!indexRuns()) return false;
            // Cut at the row's end, as most viewers cut it; the picture is likely not what was meant.
            if (runsPastRow_ && warning_.empty())
                warning_ = "the run-length data runs past the end of a row; the rest is cut";
            return true;
        }
        const std::uint64_t usedBits = std::uint64_t{static_cast<std::uint32_t>(width_)} * bits_;
        stride_ = (usedBits + 31) / 32 * 4;
        const auto used = bufferSize((usedBits + 7) / 8);
        if (!used) return fail(runtime::Fault::tooLarge, "a row is too large for this machine");
        // The last row needs no padding after it.
        auto needed = product(stride_, static_cast<std::uint64_t>(height_ - 1));
        if (needed) needed = *needed + *used;
        const runtime::Failure missing = shortfall(*file_, pixelOffset_, needed);
        if (missing) return fail(missing);
        if (!guardAllows()) return false;
        if (file_->size()) {
            assured_ = std::uint64_t{static_cast<std::uint32_t>(width_)} * 3 * static_cast<std::uint32_t>(height_);
        }
        raw_.resize(*used);
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (error_ || row_ >= height_) return false;
        const std::uint64_t fileRow = static_cast<std::uint64_t>(topFirst_ ? row_ : height_ - 1 - row_);
        if (runLength_ != 0) {
            if (!decodeRunRow(static_cast<std::uint32_t>(fileRow), rgb)) return false;
            ++row_;
            return true;
        }
        if (!file_->seek(pixelOffset_ + fileRow * stride_) || file_->read(raw_.data(), raw_.size()) != raw_.size()) {
            return fail(file_->shortRead());
        }
        const std::size_t w = static_cast<std::size_t>(width_);
        const std::uint8_t* p = raw_.data();
        if (!palette_.empty()) {
            const unsigned perByte = 8 / bits_, mask = (1u << bits_) - 1;
            unsigned highest = 0;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned shift = bits_ * (perByte - 1 - x % perByte);
                const unsigned index = (p[x / perByte] >> shift) & mask;
                highest = std::max(highest, index);
                std::memcpy(rgb + 3 * x, palette_[index].data(), 3);
            }
            noteIndex(highest);
        } else if (bits_ == 24) {
            for (std::size_t x = 0; x < w; ++x, p += 3, rgb += 3) {
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
        } else {
            const bool alpha = masks_[3].max != 0;
            for (std::size_t x = 0; x < w; ++x, rgb += 3) {
                const std::uint32_t word = bits_ == 16 ? le16(p + 2 * x) : le32(p + 4 * x);
                for (int c = 0; c < 3; ++c) rgb[c] = masks_[c].of(word);
                if (alpha) {
                    const std::uint8_t a = masks_[3].of(word);
                    for (int c = 0; c < 3; ++c) rgb[c] = layouts::over(rgb[c], a, limits_.background[c]);
                }
            }
        }
        ++row_;
        return true;
    }

private:
    struct RunOp {
        enum Kind { run, literal, endOfRow, endOfImage, move } kind = endOfImage;
        unsigned count = 0, dx = 0, dy = 0;
        std::uint8_t value = 0;
        std::array<std::uint8_t, 3> rgb{};  // a 24-bit run's pixel
    };
    // Where the stream enters a row (file order) after an end of row or a move down; rows it
    // never enters stay black. One entry per row at most, so memory follows the height.
    struct RowEntry {
        std::uint32_t row, x;
        std::uint64_t offset;
    };

    bool byte(std::uint8_t& b) {
        const int c = file_->getc();
        if (c == EOF) return fail(file_->shortRead());
        b = static_cast<std::uint8_t>(c);
        ++at_;
        return true;
    }
    bool nextOp(RunOp& op) {
        std::uint8_t count, value;
        if (!byte(count) || !byte(value)) return false;
        op.count = count;
        op.value = value;
        if (count > 0) {
            op.kind = RunOp::run;
            if (runLength_ != 24) return true;
            // Blue was the byte read as the value; green and red follow.
            std::uint8_t green, red;
            if (!byte(green) || !byte(red)) return false;
            op.rgb = {red, green, value};
            return true;
        }
        if (value == 0 || value == 1) {
            op.kind = value == 0 ? RunOp::endOfRow : RunOp::endOfImage;
            return true;
        }
        if (value == 2) {
            std::uint8_t dx, dy;
            if (!byte(dx) || !byte(dy)) return false;
            op = {RunOp::move, 0, dx, dy, 0};
            return true;
        }
        op.kind = RunOp::literal;
        op.count = value;
        const std::size_t bytes = runLength_ == 24 ? 3u * value : runLength_ == 8 ? value : (value + 1u) / 2;
        for (std::size_t i = 0; i < bytes + bytes % 2; ++i) {
            if (!byte(literal_[i])) return false;
        }
        return true;
    }
    // The first pass: reads the whole stream once, noting where each row begins.
    bool indexRuns() {
        if (!file_->seek(pixelOffset_)) return fail(file_->shortRead());
        at_ = pixelOffset_;
        std::uint64_t x = 0, y = 0;
        const auto rows = static_cast<std::uint64_t>(height_);
        rowEntries_.push_back({0, 0, at_});
        for (RunOp op; nextOp(op);) {
            if (op.kind == RunOp::endOfImage) {
                // Allowed, and the rest is black, but most likely a picture cut short by its maker.
                if (y + 1 < rows) {
                    runsPastRow_ = false;  // the rows missing say more
                    warning_ = "the run-length data ends the image after " + std::to_string(y + 1) + " of its " +
                               std::to_string(rows) + " rows; the other " + std::to_string(rows - y - 1) + " are black";
                }
                return true;
            }
            if (op.kind == RunOp::run || op.kind == RunOp::literal) x += op.count;
            if (op.kind == RunOp::move) x += op.dx;
            if (x > static_cast<std::uint64_t>(width_)) runsPastRow_ = true;
            if (op.kind == RunOp::endOfRow || (op.kind == RunOp::move && op.dy > 0)) {
                y += op.kind == RunOp::endOfRow ? 1 : op.dy;
                if (op.kind == RunOp::endOfRow) x = 0;
                if (y >= rows) return true;
                if (x >= static_cast<std::uint64_t>(width_)) continue;
                rowEntries_.push_back({static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x), at_});
            }
        }
        return false;
    }
    void noteIndex(unsigned index) {
        if (index < paletteGiven_ || !warning_.empty()) return;
        warning_ = indexPastPalette(paletteGiven_);
    }
    bool decodeRunRow(std::uint32_t fileRow, std::uint8_t* rgb) {
        const std::size_t w = static_cast<std::size_t>(width_);
        std::memset(rgb, 0, w * 3);
        auto entry = std::lower_bound(rowEntries_.begin(), rowEntries_.end(), fileRow,
                                      [](const RowEntry& e, std::uint32_t row) { return e.row < row; });
        if (entry == rowEntries_.end() || entry->row != fileRow) return true;
        if (!file_->seek(entry->offset)) return fail(file_->shortRead());
        at_ = entry->offset;
        std::size_t x = entry->x;
        const auto put = [&](unsigned index) {
            if (x < w) std::memcpy(rgb + 3 * x, palette_[index].data(), 3);
            noteIndex(index);
            ++x;
        };
        const auto putColour = [&](std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
            if (x < w) {
                rgb[3 * x] = red;
                rgb[3 * x + 1] = green;
                rgb[3 * x + 2] = blue;
            }
            ++x;
        };
        for (RunOp op;;) {
            if (!nextOp(op)) return false;
            if (op.kind == RunOp::endOfRow || op.kind == RunOp::endOfImage || (op.kind == RunOp::move && op.dy > 0)) {
                return true;
            }
            if (op.kind == RunOp::move) x += op.dx;
            for (unsigned i = 0; i < op.count; ++i) {
                if (runLength_ == 24) {
                    if (op.kind == RunOp::run) {
                        putColour(op.rgb[0], op.rgb[1], op.rgb[2]);
                    } else {
                        putColour(literal_[3 * i + 2], literal_[3 * i + 1], literal_[3 * i]);
                    }
                } else if (op.kind == RunOp::run) {
                    put(runLength_ == 8 ? op.value : (i % 2 == 0 ? op.value >> 4 : op.value & 15u));
                } else {
                    put(runLength_ == 8 ? literal_[i] : (i % 2 == 0 ? literal_[i / 2] >> 4 : literal_[i / 2] & 15u));
                }
            }
        }
    }

    std::unique_ptr<InputFile> file_;
    unsigned runLength_ = 0;  // 8, 4 or 24 for run-length compression
    std::uint64_t at_ = 0;
    std::vector<RowEntry> rowEntries_;
    std::array<std::uint8_t, 3 * 255 + 1> literal_{};  // the longest literal: 255 pixels of 24 bits, padded
    unsigned bits_ = 0;
    bool topFirst_ = false;
    std::uint64_t pixelOffset_ = 0, stride_ = 0;
    std::array<ChannelMask, 4> masks_{};
    std::vector<std::array<std::uint8_t, 3>> palette_;
    std::uint32_t paletteGiven_ = 0;  // the entries the file holds; palette_ has all the bits can index
    bool runsPastRow_ = false;
    std::vector<std::uint8_t> raw_;
    std::int32_t row_ = 0;
};

}  // namespace

std::unique_ptr<ImageReader> openBmp(std::unique_ptr<InputFile> file, const std::uint8_t*, const ReadLimits& limits,
                                     runtime::Failure& why) {
    return openAs<BmpReader>(why, limits, std::move(file));
}

}  // namespace pictures

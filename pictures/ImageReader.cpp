#include "ImageReader.h"

#include "reader/RowDecoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#if LRGB_HAVE_PNG
#include <png.h>
#endif

#if defined(_WIN32)
#include "platform/WidePaths.h"
#else
#include "platform/Platform.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lrgb {

bool ImageReader::widthFitsAPair() {
    return reader::rowBytesFor(width_) || fail("a row of " + std::to_string(width_) + " pixels is too wide for a pair");
}

bool ImageReader::guardAllows() {
    const std::uint64_t pairBytes =
        std::uint64_t{static_cast<std::uint32_t>(width_)} * 3 * static_cast<std::uint32_t>(height_);
    const std::string refusal = limits_.guard.refusal(fileBytes_, pairBytes);
    return refusal.empty() || fail(refusal);
}

bool ImageReader::takeMemory(std::uint64_t bytes, const char* what) {
    std::string why;
    if (limits_.memory) {
        if (limits_.memory->take(bytes, limits_.cancelled, memory_, why)) return true;
    } else {
        // No run to share with: the same ceiling for this reader alone.
        MemoryBudget alone(MemoryBudget::defaultBytes());
        MemoryBudget::Grant grant;
        if (alone.take(bytes, nullptr, grant, why)) return true;
    }
    return fail(why == "interrupted" ? why : std::string(what) + ": " + why);
}

namespace {

std::string systemMessage(int code) { return std::generic_category().message(code); }

std::optional<std::uint64_t> product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::nullopt;
    return a * b;
}

// Empty when a buffer of this many bytes cannot exist here (size_t is 32 bits on Windows).
std::optional<std::size_t> bufferSize(std::optional<std::uint64_t> bytes) {
    if (!bytes || *bytes > std::numeric_limits<std::size_t>::max()) return std::nullopt;
    return static_cast<std::size_t>(*bytes);
}

class InputFile {
public:
    // Null, with the reason, when the file cannot be opened or is neither a regular file nor a
    // pipe. Never waits in open (a FIFO without a writer); a pipe is then read to its end into an
    // unnamed temporary file, which leaves nothing behind however the run ends, so that every
    // check that needs the file's size applies to it too.
    static std::unique_ptr<InputFile> open(const std::string& path, const std::atomic<bool>* cancelled,
                                           std::string& why) {
#if defined(_WIN32)
        (void)cancelled;
        std::FILE* file = _wfopen(platform::widePath(path).c_str(), L"rb");
        if (!file) {
            why = "cannot open it: " + systemMessage(errno);
            return nullptr;
        }
        return std::unique_ptr<InputFile>(new InputFile(file));
#else
        const int fd = platform::openForReading(path.c_str());
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            why = "cannot open it: " + systemMessage(errno);
            if (fd >= 0) ::close(fd);
            return nullptr;
        }
        if (S_ISREG(status.st_mode)) {
            std::FILE* file = ::fdopen(fd, "rb");
            if (!file) {
                why = "cannot open it: " + systemMessage(errno);
                ::close(fd);
                return nullptr;
            }
            return std::unique_ptr<InputFile>(new InputFile(file));
        }
        if (!S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) {
            ::close(fd);
            why = "it is not a file or a pipe (a folder or a device, say)";
            return nullptr;
        }
        std::FILE* spool = spoolPipe(fd, cancelled, why);
        ::close(fd);
        return spool ? std::unique_ptr<InputFile>(new InputFile(spool)) : nullptr;
#endif
    }
    ~InputFile() { std::fclose(file_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::size_t read(void* into, std::size_t count) { return std::fread(into, 1, count, file_); }
    int getc() { return std::fgetc(file_); }
    bool seek(std::uint64_t offset) {
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
#if defined(_WIN32)
        return _fseeki64(file_, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
        return fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
    }
    // Empty when the file cannot be sized (a pipe); the position is kept.
    std::optional<std::uint64_t> size() {
#if defined(_WIN32)
        const __int64 here = _ftelli64(file_);
        if (here < 0 || _fseeki64(file_, 0, SEEK_END) != 0) return std::nullopt;
        const __int64 end = _ftelli64(file_);
        if (_fseeki64(file_, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
#else
        const off_t here = ftello(file_);
        if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return std::nullopt;
        const off_t end = ftello(file_);
        if (fseeko(file_, here, SEEK_SET) != 0 || end < 0) return std::nullopt;
#endif
        return static_cast<std::uint64_t>(end);
    }
    // Empty when it cannot be told.
    std::optional<std::uint64_t> position() {
#if defined(_WIN32)
        const __int64 here = _ftelli64(file_);
#else
        const off_t here = ftello(file_);
#endif
        if (here < 0) return std::nullopt;
        return static_cast<std::uint64_t>(here);
    }
    bool readFailed() const { return std::ferror(file_) != 0; }
    // Why the last read came up short.
    std::string shortReadReason() const {
        return std::ferror(file_) ? "cannot read it: " + systemMessage(errno) : "the file ends early";
    }

private:
    explicit InputFile(std::FILE* file) : file_(file) {}

#if !defined(_WIN32)
    // A temporary file holding all the pipe gives, rewound; null with the reason. Waits for
    // bytes in short steps, so an interruption is seen even while no writer has come.
    static std::FILE* spoolPipe(int fd, const std::atomic<bool>* cancelled, std::string& why) {
        std::FILE* spool = std::tmpfile();
        if (!spool) {
            why = "cannot make a temporary file for what the pipe gives: " + systemMessage(errno);
            return nullptr;
        }
        std::vector<std::uint8_t> chunk(64 * 1024);
        for (;;) {
            if (cancelled && cancelled->load()) {
                why = "interrupted";
                break;
            }
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 100);
            if (polled < 0 && errno != EINTR) {
                why = "cannot read it: " + systemMessage(errno);
                break;
            }
            if (polled <= 0) continue;
            const ssize_t got = ::read(fd, chunk.data(), chunk.size());
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0) {
                why = "cannot read it: " + systemMessage(errno);
                break;
            }
            if (got == 0) {
                if (std::fflush(spool) == 0 && std::fseek(spool, 0, SEEK_SET) == 0) return spool;
                why = "cannot keep what the pipe gives in a temporary file: " + systemMessage(errno);
                break;
            }
            if (std::fwrite(chunk.data(), 1, static_cast<std::size_t>(got), spool) != static_cast<std::size_t>(got)) {
                why = "cannot keep what the pipe gives in a temporary file: " + systemMessage(errno);
                break;
            }
        }
        std::fclose(spool);
        return nullptr;
    }
#endif

    std::FILE* file_;
};

// Bytes the pixels need beyond `start`, against what the file holds: a short file is refused
// before any output is made. Files that cannot be sized are found out row by row instead.
std::string shortfall(InputFile& file, std::uint64_t start, std::optional<std::uint64_t> needed) {
    if (!needed) return "the image is too large to be held in any file";
    const auto size = file.size();
    if (!size || (*size >= start && *size - start >= *needed)) return {};
    const std::uint64_t present = *size > start ? *size - start : 0;
    return "the file ends early: its pixels need " + std::to_string(*needed) + " bytes, " + std::to_string(present) +
           " are there";
}

// The 8-bit value nearest to v / maxValue of full scale.
std::uint8_t scaled(std::uint64_t v, std::uint64_t maxValue) {
    return static_cast<std::uint8_t>((v * 255 * 2 + maxValue) / (maxValue * 2));
}

// ---- netpbm: P1 to P6 -------------------------------------------------------------------

// Header: "Pn", then width, height and (but for bitmaps) maxval as decimal numbers, separated by
// whitespace and "#" comments running to the end of the line. In the binary kinds exactly one
// whitespace byte ends the header; samples wider than a byte (maxval over 255) are two bytes,
// most significant first. In bitmaps 1 is black.
class NetpbmReader final : public ImageReader {
public:
    NetpbmReader(std::unique_ptr<InputFile> file, char type) : file_(std::move(file)), type_(type) {
        // P1 and P4 are bitmaps, P2 and P5 grey, P3 and P6 colour: plain (text) and binary.
        static constexpr const char* kKinds[] = {"PBM", "PGM", "PPM"};
        const int kind = (type - '1') % 3;
        kind_ = kKinds[kind];
        channels_ = kind == 2 ? 3 : 1;
    }

    // Reads the header after the two magic bytes.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        bitmap_ = type_ == '1' || type_ == '4';
        plain_ = type_ <= '3';
        std::uint64_t w = 0, h = 0, maxval = 1;
        if (!number(w, "width") || !number(h, "height") || (!bitmap_ && !number(maxval, "maxval"))) return false;
        const std::string size = std::to_string(w) + " x " + std::to_string(h);
        if (w == 0 || h == 0) return fail("the image has no pixels (" + size + ")");
        if (w > INT32_MAX || h > INT32_MAX) return fail("the image is too large for a pair (" + size + ")");
        if (maxval == 0 || maxval > 65535) {
            return fail("the maxval " + std::to_string(maxval) + " is outside 1 to 65535");
        }
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        maxval_ = static_cast<std::uint32_t>(maxval);
        if (!plain_ && terminator_ == EOF) return fail("the file ends early, after the header");
        if (!plain_ && !std::isspace(terminator_)) return fail("no whitespace between the header and the pixels");
        if (!widthFitsAPair()) return false;
        const auto samples = bufferSize(product(w, channels_));
        const auto rowBytes = bufferSize(bitmap_ ? (w + 7) / 8 : product(w * channels_, maxval_ > 255 ? 2 : 1));
        if (!samples || !rowBytes) return fail("a row is too large for this machine");
        if (!plain_) {
            const std::string missing = shortfall(*file_, offset_, product(*rowBytes, h));
            if (!missing.empty()) return fail(missing);
            // Every pixel's bytes are in the file, so the pair's size is certain.
            if (file_->size()) assured_ = w * 3 * h;
        } else if (const auto size = file_->size()) {
            // A plain sample takes a digit and a separator at least (bitmaps: a digit), so a
            // small file cannot claim a huge row; checked before the row buffer is made.
            const auto least = product(*samples, bitmap_ ? h : 2 * h);
            if (!least || *size < offset_ || *size - offset_ < *least - 1) {
                return fail("the file ends early: its pixels need at least " +
                            (least ? std::to_string(*least - 1) : std::string("2^64")) + " bytes, " +
                            std::to_string(*size > offset_ ? *size - offset_ : 0) + " are there");
            }
        }
        if (!guardAllows()) return false;
        if (!bitmap_) {
            toEight_.resize(maxval_ + 1);
            for (std::uint32_t v = 0; v <= maxval_; ++v) toEight_[v] = scaled(v, maxval_);
        }
        if (!plain_) raw_.resize(*rowBytes);
        values_.resize(*samples);
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (!error_.empty() || row_ >= height_) return false;
        if (!plain_ && maxval_ == 255 && channels_ == 3) {
            // The common case, bytes as they are.
            if (file_->read(rgb, raw_.size()) != raw_.size()) return fail(file_->shortReadReason());
            ++row_;
            return true;
        }
        if (!(plain_ ? readPlainRow() : readBinaryRow())) return false;
        const std::size_t w = static_cast<std::size_t>(width_);
        if (bitmap_) {
            for (std::size_t x = 0; x < w; ++x) std::memset(rgb + 3 * x, values_[x] ? 0 : 255, 3);
        } else {
            for (std::size_t i = 0; i < values_.size(); ++i) {
                if (values_[i] > maxval_) return fail("a sample exceeds the maxval " + std::to_string(maxval_));
            }
            if (channels_ == 3) {
                for (std::size_t i = 0; i < values_.size(); ++i) rgb[i] = toEight_[values_[i]];
            } else {
                for (std::size_t x = 0; x < w; ++x) std::memset(rgb + 3 * x, toEight_[values_[x]], 3);
            }
        }
        ++row_;
        return true;
    }

private:
    int next() {
        const int c = file_->getc();
        if (c != EOF) ++offset_;
        return c;
    }
    // Skips whitespace and comments; returns the first other byte, or EOF.
    int skipToToken() {
        for (int c = next();; c = next()) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF) c = next();
            }
            if (c == EOF || !std::isspace(c)) return c;
        }
    }
    bool number(std::uint64_t& value, const char* what) {
        int c = skipToToken();
        if (c < '0' || c > '9') return fail(std::string("the header has no ") + what);
        value = 0;
        for (; c >= '0' && c <= '9'; c = next()) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 0xFFFFFFFFu) return fail(std::string("the ") + what + " is too large");
        }
        terminator_ = c;
        if (c != EOF && !std::isspace(c) && c != '#') return fail(std::string("the ") + what + " is not a number");
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) c = next();
            terminator_ = c;
        }
        return true;
    }
    bool readPlainRow() {
        for (std::uint16_t& v : values_) {
            const int c = skipToToken();
            if (c == EOF) return fail("the file ends early");
            if (bitmap_) {
                // Bitmap digits need no separators: "0110" is four pixels.
                if (c != '0' && c != '1') return fail("a pixel is not 0 or 1");
                v = static_cast<std::uint16_t>(c - '0');
                continue;
            }
            if (c < '0' || c > '9') return fail("a sample is not a number");
            std::uint64_t value = static_cast<unsigned>(c - '0');
            int d = next();
            for (; d >= '0' && d <= '9'; d = next()) {
                value = value * 10 + static_cast<unsigned>(d - '0');
                if (value > 65535) return fail("a sample exceeds the maxval " + std::to_string(maxval_));
            }
            if (d != EOF && !std::isspace(d)) return fail("a sample is not a number");
            v = static_cast<std::uint16_t>(value);
        }
        return true;
    }
    bool readBinaryRow() {
        if (file_->read(raw_.data(), raw_.size()) != raw_.size()) return fail(file_->shortReadReason());
        if (bitmap_) {
            for (std::size_t x = 0; x < values_.size(); ++x) values_[x] = (raw_[x / 8] >> (7 - x % 8)) & 1;
        } else if (maxval_ > 255) {
            for (std::size_t i = 0; i < values_.size(); ++i) {
                values_[i] = static_cast<std::uint16_t>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
            }
        } else {
            for (std::size_t i = 0; i < values_.size(); ++i) values_[i] = raw_[i];
        }
        return true;
    }

    std::unique_ptr<InputFile> file_;
    char type_;
    bool bitmap_ = false, plain_ = false;
    std::size_t channels_ = 3;
    std::uint32_t maxval_ = 1;
    int terminator_ = EOF;
    std::uint64_t offset_ = 2;
    std::int32_t row_ = 0;
    std::vector<std::uint8_t> toEight_, raw_;
    std::vector<std::uint16_t> values_;
};

// ---- BMP ----------------------------------------------------------------------------------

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
    std::uint8_t of(std::uint32_t word) const { return max == 0 ? 0 : scaled((word & mask) >> shift, max); }
};

class BmpReader final : public ImageReader {
public:
    explicit BmpReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) { kind_ = "BMP"; }

    // Reads the headers after the two magic bytes.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        std::uint8_t head[12 + 124] = {};  // the rest of the file header, then the largest info header
        if (file_->read(head, 16) != 16) return fail("the BMP header is cut short");
        const std::uint32_t pixelOffset = le32(head + 8);
        const std::uint32_t infoSize = le32(head + 12);
        const std::uint8_t* info = head + 12;
        const bool core = infoSize == 12;
        if (!core && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
            infoSize != 124) {
            return fail("an info header of " + std::to_string(infoSize) + " bytes is no BMP version this reads");
        }
        if (file_->read(head + 16, infoSize - 4) != infoSize - 4) return fail("the BMP header is cut short");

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
        if (w <= 0 || h <= 0 || h > INT32_MAX) return fail("the image has no pixels, or a size no BMP holds");
        if (planes != 1) return fail("the header's plane count is " + std::to_string(planes) + ", not 1");
        width_ = static_cast<std::int32_t>(w);
        height_ = static_cast<std::int32_t>(h);
        if (!widthFitsAPair()) return false;

        const bool fields = compression == 3 || compression == 6;
        if (compression == 1 || compression == 2) {
            runLength_ = compression == 1 ? 8 : 4;
            if (bits_ != runLength_) return fail("run-length compression " + std::to_string(compression) + " with " +
                                                 std::to_string(bits_) + " bits per pixel");
        }
        if (compression == 4 || compression == 5) return fail("BMPs holding JPEG or PNG data are not supported");
        if (compression != 0 && runLength_ == 0 && !(fields && infoSize != 64)) {
            return fail("the compression " + std::to_string(compression) + " is no BMP kind this reads");
        }
        const bool palette = bits_ == 1 || bits_ == 4 || bits_ == 8;
        if (!palette && bits_ != 16 && bits_ != 24 && bits_ != 32) {
            return fail(std::to_string(bits_) + " bits per pixel is no BMP kind this reads");
        }
        if (fields && bits_ != 16 && bits_ != 32) return fail("bit fields need 16 or 32 bits per pixel");
        if (core && (bits_ == 16 || bits_ == 32)) return fail("an OS/2 BMP has no 16- or 32-bit kind");

        std::uint64_t tableAt = 14 + std::uint64_t{infoSize};
        if (bits_ == 16) masks_ = {ChannelMask(0x7C00), ChannelMask(0x03E0), ChannelMask(0x001F), ChannelMask()};
        if (bits_ == 32) masks_ = {ChannelMask(0xFF0000), ChannelMask(0xFF00), ChannelMask(0xFF), ChannelMask()};
        if (fields) {
            std::uint8_t words[16];
            const std::uint8_t* at = info + 40;
            if (infoSize == 40) {
                const std::size_t count = compression == 6 ? 16 : 12;
                if (file_->read(words, count) != count) return fail("the BMP header is cut short");
                tableAt += count;
                at = words;
            }
            const bool alpha = compression == 6 || infoSize >= 56;
            masks_ = {ChannelMask(le32(at)), ChannelMask(le32(at + 4)), ChannelMask(le32(at + 8)),
                      ChannelMask(alpha ? le32(at + 12) : 0)};
        }
        if (pixelOffset < tableAt) return fail("the pixels are said to start inside the header");
        if (palette) {
            const std::uint32_t full = 1u << bits_;
            const std::size_t entry = core ? 3 : 4;
            // The palette ends where the pixels begin, whatever size the header gives it.
            const std::uint64_t room = (pixelOffset - tableAt) / entry;
            const std::uint32_t count = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(colours == 0 || colours > full ? full : colours, room));
            std::vector<std::uint8_t> table(count * entry);
            if (!file_->seek(tableAt) || file_->read(table.data(), table.size()) != table.size()) {
                return fail("the palette is cut short");
            }
            // Indexes past the palette show as black.
            palette_.assign(full, {0, 0, 0});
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
            return indexRuns();
        }
        const std::uint64_t usedBits = std::uint64_t{static_cast<std::uint32_t>(width_)} * bits_;
        stride_ = (usedBits + 31) / 32 * 4;
        const auto used = bufferSize((usedBits + 7) / 8);
        if (!used) return fail("a row is too large for this machine");
        // The last row needs no padding after it.
        auto needed = product(stride_, static_cast<std::uint64_t>(height_ - 1));
        if (needed) needed = *needed + *used;
        const std::string missing = shortfall(*file_, pixelOffset_, needed);
        if (!missing.empty()) return fail(missing);
        if (!guardAllows()) return false;
        if (file_->size()) {
            assured_ = std::uint64_t{static_cast<std::uint32_t>(width_)} * 3 * static_cast<std::uint32_t>(height_);
        }
        raw_.resize(*used);
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (!error_.empty() || row_ >= height_) return false;
        const std::uint64_t fileRow = static_cast<std::uint64_t>(topFirst_ ? row_ : height_ - 1 - row_);
        if (runLength_ != 0) {
            if (!decodeRunRow(static_cast<std::uint32_t>(fileRow), rgb)) return false;
            ++row_;
            return true;
        }
        if (!file_->seek(pixelOffset_ + fileRow * stride_) || file_->read(raw_.data(), raw_.size()) != raw_.size()) {
            return fail(file_->shortReadReason());
        }
        const std::size_t w = static_cast<std::size_t>(width_);
        const std::uint8_t* p = raw_.data();
        if (!palette_.empty()) {
            const unsigned perByte = 8 / bits_, mask = (1u << bits_) - 1;
            for (std::size_t x = 0; x < w; ++x) {
                const unsigned shift = bits_ * (perByte - 1 - x % perByte);
                std::memcpy(rgb + 3 * x, palette_[(p[x / perByte] >> shift) & mask].data(), 3);
            }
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
                    for (int c = 0; c < 3; ++c) rgb[c] = overBlack(rgb[c], a);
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
    };
    // Where the stream enters a row (file order) after an end of row or a move down; rows it
    // never enters stay black. One entry per row at most, so memory follows the height.
    struct RowEntry {
        std::uint32_t row, x;
        std::uint64_t offset;
    };

    bool byte(std::uint8_t& b) {
        const int c = file_->getc();
        if (c == EOF) return fail(file_->shortReadReason());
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
        const std::size_t bytes = runLength_ == 8 ? value : (value + 1u) / 2;
        for (std::size_t i = 0; i < bytes + bytes % 2; ++i) {
            if (!byte(literal_[i])) return false;
        }
        return true;
    }
    // The first pass: reads the whole stream once, noting where each row begins.
    bool indexRuns() {
        if (!file_->seek(pixelOffset_)) return fail(file_->shortReadReason());
        at_ = pixelOffset_;
        std::uint64_t x = 0, y = 0;
        const auto rows = static_cast<std::uint64_t>(height_);
        rowEntries_.push_back({0, 0, at_});
        for (RunOp op; nextOp(op);) {
            if (op.kind == RunOp::endOfImage) {
                // Allowed, and the rest is black, but most likely a picture cut short by its maker.
                if (y + 1 < rows) {
                    warning_ = "the run-length data ends the image after " + std::to_string(y + 1) + " of its " +
                               std::to_string(rows) + " rows; the other " + std::to_string(rows - y - 1) +
                               " are black";
                }
                return true;
            }
            if (op.kind == RunOp::run || op.kind == RunOp::literal) x += op.count;
            if (op.kind == RunOp::move) x += op.dx;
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
    bool decodeRunRow(std::uint32_t fileRow, std::uint8_t* rgb) {
        const std::size_t w = static_cast<std::size_t>(width_);
        std::memset(rgb, 0, w * 3);
        auto entry = std::lower_bound(rowEntries_.begin(), rowEntries_.end(), fileRow,
                                      [](const RowEntry& e, std::uint32_t row) { return e.row < row; });
        if (entry == rowEntries_.end() || entry->row != fileRow) return true;
        if (!file_->seek(entry->offset)) return fail(file_->shortReadReason());
        at_ = entry->offset;
        std::size_t x = entry->x;
        const auto put = [&](unsigned index) {
            if (x < w) std::memcpy(rgb + 3 * x, palette_[index].data(), 3);
            ++x;
        };
        for (RunOp op;;) {
            if (!nextOp(op)) return false;
            if (op.kind == RunOp::endOfRow || op.kind == RunOp::endOfImage || (op.kind == RunOp::move && op.dy > 0)) {
                return true;
            }
            if (op.kind == RunOp::move) x += op.dx;
            for (unsigned i = 0; i < op.count; ++i) {
                if (op.kind == RunOp::run) {
                    put(runLength_ == 8 ? op.value : (i % 2 == 0 ? op.value >> 4 : op.value & 15u));
                } else {
                    put(runLength_ == 8 ? literal_[i] : (i % 2 == 0 ? literal_[i / 2] >> 4 : literal_[i / 2] & 15u));
                }
            }
        }
    }

    std::unique_ptr<InputFile> file_;
    unsigned runLength_ = 0;  // 8 or 4 for run-length compression
    std::uint64_t at_ = 0;
    std::vector<RowEntry> rowEntries_;
    std::array<std::uint8_t, 256> literal_{};
    unsigned bits_ = 0;
    bool topFirst_ = false;
    std::uint64_t pixelOffset_ = 0, stride_ = 0;
    std::array<ChannelMask, 4> masks_{};
    std::vector<std::array<std::uint8_t, 3>> palette_;
    std::vector<std::uint8_t> raw_;
    std::int32_t row_ = 0;
};

// ---- PNG ----------------------------------------------------------------------------------

#if LRGB_HAVE_PNG
// libpng reports errors by longjmp: every call into it goes through a member that sets the jump
// point and holds nothing that needs destroying, and the error text waits in error_.
class PngReader final : public ImageReader {
public:
    explicit PngReader(std::unique_ptr<InputFile> file) : file_(std::move(file)) {
        kind_ = "PNG";
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png_) info_ = png_create_info_struct(png_);
    }
    ~PngReader() override { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Reads the chunks up to the pixels, the eight signature bytes already taken.
    bool open(const ReadLimits& limits) {
        limitBy(limits, file_->size().value_or(0));
        if (!png_ || !info_) return fail("out of memory");
        if (!readInfo()) return false;
        width_ = static_cast<std::int32_t>(png_get_image_width(png_, info_));
        height_ = static_cast<std::int32_t>(png_get_image_height(png_, info_));
        // Before libpng sizes its own row buffers.
        if (!widthFitsAPair() || !dataHoldsTheImage() || !guardAllows() || !expand()) return false;
        if ((channels_ != 3 && channels_ != 4) || (depth_ != 8 && depth_ != 16)) {
            return fail("an unexpected sample layout after expansion");
        }
        const auto rowBytes = bufferSize(rowBytes_);
        if (!rowBytes) return fail("a row is too large for this machine");
        if (!interlaced_) {
            row_.resize(*rowBytes);
            return true;
        }
        const auto whole = product(rowBytes_, static_cast<std::uint64_t>(height_));
        if (!whole || !bufferSize(whole)) {
            return fail("an interlaced PNG is held whole while read, and this one is too large for this machine");
        }
        if (!takeMemory(*whole, "an interlaced PNG is held whole while read")) return false;
        // Not zero-filled: the pages are touched only as libpng fills them.
        image_.reset(new (std::nothrow) png_byte[*bufferSize(whole)]);
        if (!image_) {
            return fail("an interlaced PNG is held whole while read, and there is not the memory for this one");
        }
        rows_.resize(static_cast<std::size_t>(height_));
        for (std::size_t y = 0; y < rows_.size(); ++y) rows_[y] = image_.get() + y * *rowBytes;
        return true;
    }

    bool readRow(std::uint8_t* rgb) override {
        if (!error_.empty() || next_ >= height_) return false;
        const png_byte* row;
        if (interlaced_) {
            if (next_ == 0 && !readImage()) return false;
            row = rows_[static_cast<std::size_t>(next_)];
        } else {
            if (!readNextRow()) return false;
            row = row_.data();
        }
        if (++next_ == height_ && !readEnd()) return false;

        const std::size_t w = static_cast<std::size_t>(width_);
        if (depth_ == 8 && channels_ == 3) {
            std::memcpy(rgb, row, w * 3);
        } else if (depth_ == 8) {
            for (std::size_t x = 0; x < w; ++x, row += 4, rgb += 3) {
                for (int c = 0; c < 3; ++c) rgb[c] = overBlack(row[c], row[3]);
            }
        } else {
            // Samples of 16 bits, most significant byte first. 65535 = 255 * 257, so the nearest
            // 8-bit value is v / 257 rounded, and over black c * a / (65535 * 257) rounded.
            const auto sample = [](const png_byte* p) { return std::uint64_t{p[0]} << 8 | p[1]; };
            constexpr std::uint64_t kFull = 65535 * 257;
            for (std::size_t x = 0; x < w; ++x, row += 2 * channels_, rgb += 3) {
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t v = sample(row + 2 * c);
                    const std::uint64_t eight = channels_ == 3 ? (v + 128) / 257
                                                               : (2 * v * sample(row + 6) + kFull) / (2 * kFull);
                    rgb[c] = static_cast<std::uint8_t>(eight);
                }
            }
        }
        return true;
    }

private:
    static void onError(png_structp png, png_const_charp message) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        self->fail(std::string("damaged PNG data: ") + message);
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp, png_const_charp) {}
    static void onRead(png_structp png, png_bytep into, png_size_t count) {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        if (self->file_->read(into, count) != count) {
            self->fail(self->file_->shortReadReason());
            png_longjmp(png, 1);
        }
    }

    // Deflate makes at most 1032 bytes of each byte it reads, so image data (the IDAT chunks)
    // too small for every row the header claims is refused before memory is given to them.
    bool dataHoldsTheImage() {
        const auto data = imageDataBytes();
        if (!data) return true;
        const std::uint64_t bitsPerPixel =
            std::uint64_t{png_get_bit_depth(png_, info_)} * png_get_channels(png_, info_);
        const auto w = static_cast<std::uint64_t>(width_), h = static_cast<std::uint64_t>(height_);
        // Each row is a filter byte and its pixels; interlaced, each of the seven passes has rows
        // of its own, from every 8th, 4th or 2nd pixel and row.
        const auto rowsOf = [bitsPerPixel](std::uint64_t rows, std::uint64_t columns) {
            return columns == 0 ? 0 : rows * (1 + (columns * bitsPerPixel + 7) / 8);
        };
        std::uint64_t needed = 0;
        if (png_get_interlace_type(png_, info_) == PNG_INTERLACE_NONE) {
            needed = rowsOf(h, w);
        } else {
            static constexpr unsigned kX0[] = {0, 4, 0, 2, 0, 1, 0}, kDx[] = {8, 8, 4, 4, 2, 2, 1};
            static constexpr unsigned kY0[] = {0, 0, 4, 0, 2, 0, 1}, kDy[] = {8, 8, 8, 4, 4, 2, 2};
            const auto count = [](std::uint64_t n, unsigned start, unsigned step) {
                return n > start ? (n - start + step - 1) / step : 0;
            };
            for (int pass = 0; pass < 7; ++pass) {
                needed += rowsOf(count(h, kY0[pass], kDy[pass]), count(w, kX0[pass], kDx[pass]));
            }
        }
        // The zlib stream's own few bytes of header and checksum are allowed for generously.
        if (needed / 1032 <= *data + 16) return true;
        return fail("the file ends early: it is too small to hold the pixels of a " + std::to_string(width_) + " x " +
                    std::to_string(height_) + " image");
    }
    // The bytes in the IDAT chunks, as far as the file holds them; the read position is kept.
    // Empty when the file cannot be sized.
    std::optional<std::uint64_t> imageDataBytes() {
        const auto size = file_->size();
        const auto here = file_->position();
        if (!size || !here) return std::nullopt;
        std::uint64_t total = 0;
        std::uint8_t head[8];
        for (std::uint64_t at = 8; at + 8 <= *size && file_->seek(at) && file_->read(head, 8) == 8;) {
            const std::uint64_t length = std::uint64_t{head[0]} << 24 | head[1] << 16 | head[2] << 8 | head[3];
            if (std::memcmp(head + 4, "IDAT", 4) == 0) total += std::min(length, *size - (at + 8));
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            at += 12 + length;
        }
        if (!file_->seek(*here)) return std::nullopt;
        return total;
    }
    bool readInfo() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_set_read_fn(png_, this, onRead);
        png_set_sig_bytes(png_, 8);
        // libpng's default limit is a million pixels a side; a pair may be wider.
        png_set_user_limits(png_, 0x7fffffffu, 0x7fffffffu);
        png_read_info(png_, info_);
        return true;
    }
    bool expand() {
        if (setjmp(png_jmpbuf(png_))) return false;
        // Palettes and grey under 8 bits to 8 bits, transparency to alpha, grey to RGB; no
        // gamma correction, so the samples are the file's own.
        png_set_expand(png_);
        png_set_gray_to_rgb(png_);
        interlaced_ = png_set_interlace_handling(png_) > 1;
        png_read_update_info(png_, info_);
        channels_ = png_get_channels(png_, info_);
        depth_ = png_get_bit_depth(png_, info_);
        rowBytes_ = png_get_rowbytes(png_, info_);
        return true;
    }
    bool readNextRow() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_row(png_, row_.data(), nullptr);
        return true;
    }
    bool readImage() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_image(png_, rows_.data());
        return true;
    }
    // The chunks after the pixels, up to IEND: a file cut short there is refused too.
    bool readEnd() {
        if (setjmp(png_jmpbuf(png_))) return false;
        png_read_end(png_, nullptr);
        return true;
    }

    std::unique_ptr<InputFile> file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool interlaced_ = false;
    unsigned channels_ = 0, depth_ = 0;
    std::uint64_t rowBytes_ = 0;
    std::int32_t next_ = 0;
    std::vector<png_byte> row_;
    std::unique_ptr<png_byte[]> image_;
    std::vector<png_bytep> rows_;
};
#endif

template <class Format, class... Args>
std::unique_ptr<ImageReader> openAs(std::string& why, const ReadLimits& limits, std::unique_ptr<InputFile> file,
                                    Args... args) {
    auto reader = std::make_unique<Format>(std::move(file), args...);
    if (!reader->open(limits)) {
        why = reader->error();
        return nullptr;
    }
    return reader;
}

}  // namespace

std::unique_ptr<ImageReader> openImage(const std::string& path, std::string& why, const ReadLimits& limits) {
    std::unique_ptr<InputFile> file = InputFile::open(path, limits.cancelled, why);
    if (!file) return nullptr;
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t magic[8] = {};
    const std::size_t got = file->read(magic, 2);
    if (got == 2 && magic[0] == 'B' && magic[1] == 'M') return openAs<BmpReader>(why, limits, std::move(file));
    if (got == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
        return openAs<NetpbmReader>(why, limits, std::move(file), static_cast<char>(magic[1]));
    }
    if (got == 2 && std::memcmp(magic, kPngSignature, 2) == 0 && file->read(magic + 2, 6) == 6 &&
        std::memcmp(magic, kPngSignature, 8) == 0) {
#if LRGB_HAVE_PNG
        return openAs<PngReader>(why, limits, std::move(file));
#else
        why = "a PNG image, which this build cannot read (it has no libpng); make it a BMP or PPM first";
        return nullptr;
#endif
    }
    why = file->readFailed() ? file->shortReadReason() : "not a PNG, BMP or PPM/PGM/PBM image";
    return nullptr;
}

}  // namespace lrgb

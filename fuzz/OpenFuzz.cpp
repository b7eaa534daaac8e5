// The whole open on arbitrary header text and pixel bytes: size from the header file, then the
// decode, with the row callback checking every argument and touching every delivered byte.
#include "FuzzFiles.h"
#include "reader/HeaderFile.h"
#include "reader/RowDecoder.h"

#include <cstdlib>
#include <cstring>

namespace {

// Keeps each input quick: a decode of more bytes or more rows is sized but not run. (A width
// of 0 with two billion rows is two billion empty callbacks: correct, and far too slow here.)
constexpr std::uint64_t kMostBytesDecoded = 1u << 22;
constexpr std::int32_t kMostRowsDecoded = 1 << 16;

class CheckingRows final : public reader::RowConsumer {
public:
    CheckingRows(std::int32_t width, const std::uint8_t* file, std::size_t fileSize)
        : width_(width), file_(file), fileSize_(fileSize) {}
    bool takeRow(std::int32_t row, std::int32_t lastColumn, std::uint8_t* pixels) override {
        if (row != next_++ || lastColumn != width_ - 1) std::abort();
        if (first_ == nullptr) first_ = pixels;
        if (pixels != first_) std::abort();
        const std::size_t rowBytes = static_cast<std::size_t>(width_) * 3;
        for (std::size_t i = 0; i < rowBytes; ++i) {
            const std::size_t channel = i % 3;
            const std::size_t from = static_cast<std::size_t>(row) * rowBytes + i - channel + (2 - channel);
            const std::uint8_t expected = from < fileSize_ ? file_[from] : 0;
            if (pixels[i] != expected) std::abort();
        }
        return true;
    }
    std::int32_t rows() const { return next_; }

private:
    std::int32_t width_;
    const std::uint8_t* file_;
    std::size_t fileSize_;
    std::int32_t next_ = 0;
    const std::uint8_t* first_ = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzing::PairBytes pair = fuzzing::splitPair(data, size);
    fuzzing::writeFile("open.ipr", pair.header, pair.headerSize);
    const std::string pixels = fuzzing::writeFile("open.rgb", pair.pixels, pair.pixelSize);

    const reader::HeaderReading reading = reader::readImageSize(pixels.c_str());
    if (reading.status != reader::HeaderStatus::ok) return 0;
    const std::int32_t width = reading.size.width, height = reading.size.height;
    const std::optional<std::size_t> rowBytes = reader::rowBytesFor(width);
    if (height > kMostRowsDecoded ||
        (rowBytes && height > 0 && std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height) > kMostBytesDecoded))
        return 0;

    CheckingRows rows(width, pair.pixels, pair.pixelSize);
    const reader::DecodeStatus status = reader::decodePixelFile(pixels.c_str(), width, height, rows);
    if (!rowBytes) {
        if (status != reader::DecodeStatus::badWidth || rows.rows() != 0) std::abort();
        return 0;
    }
    if (status != reader::DecodeStatus::delivered || rows.rows() != (height > 0 ? height : 0)) std::abort();
    return 0;
}

/*
 * Writes an image as two files, raw RGB bytes and a one-line text header. The constructor either
 * records why it cannot or sets up both outputs; write then counts bytes towards the exact total,
 * and commit demands that total before it finishes either file.
 */
#include "PairWriter.h"

#include "reader/HeaderName.h"
#include "reader/RowDecoder.h"

#include <algorithm>

namespace files {

PairWriter::PairWriter(const std::string& pixelPath, std::int32_t width, std::int32_t height)
    : width_(width), height_(height) {
    const auto header = reader::headerNameFor(pixelPath);
    const auto rowBytes = reader::rowBytesFor(width);
    if (!header) {
        error_ = "the path is too short to name a header file (fewer than 4 bytes)";
    } else if (*header == pixelPath) {
        error_ = "a pixel file whose name ends in .ipr would be its own header file";
    } else if (width <= 0 || height <= 0) {
        error_ = "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has no rows to write";
    } else if (!rowBytes) {
        error_ = "a row of " + std::to_string(width) + " pixels is too wide for the reader";
    }
    if (header) headerPath_ = *header;
    // Returning here leaves both outputs unmade, which is why error() looks at error_ before it
    // touches them.
    if (!error_.empty()) return;
    expected_ = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height);
    pixels_ = std::make_unique<OutputFile>(pixelPath);
    header_ = std::make_unique<OutputFile>(headerPath_);
}

std::string PairWriter::error() const {
    if (!error_.empty()) return error_;
    return !pixels_->ok() ? pixels_->error() : header_->error();
}

void PairWriter::reserve(std::uint64_t bytes) {
    if (ok()) pixels_->expect(std::min(bytes, expected_));
}

bool PairWriter::write(const void* rgb, std::size_t count) {
    if (!ok()) return false;
    // Comparing with what is left cannot wrap, since written_ stays at or below expected_. With 36
    // expected and 30 written, 6 pass and 7 are refused before any reach the file.
    if (count > expected_ - written_) {
        error_ = "more pixel bytes than a " + std::to_string(width_) + " x " + std::to_string(height_) + " image holds";
        return false;
    }
    written_ += count;
    return pixels_->write(rgb, count);
}

bool PairWriter::commit() {
    if (!ok()) return false;
    if (written_ != expected_) {
        error_ = "the image ended " + std::to_string(expected_ - written_) + " bytes early";
        return false;
    }
    const std::string text = std::to_string(width_) + " " + std::to_string(height_) + " 0 0\n";
    // The header text goes in before either commit, so a failure to write it leaves both files
    // uncommitted. The header is committed only once the pixels have been.
    return header_->write(text.data(), text.size()) && pixels_->commit() && header_->commit();
}

}  // namespace files

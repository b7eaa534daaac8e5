// Readers of ordinary pictures, for making pairs: PNG (when built with libpng), BMP and the
// netpbm formats (PPM, PGM, PBM, binary and plain). Each gives the image as rows of 8-bit red,
// green, blue, top row first, whatever the file's own depth and layout: 16-bit samples and
// other maxvals are scaled with rounding, palettes expanded, grey repeated into the three
// channels, and alpha composited onto black (transparent is black, half-transparent is dimmed).
//
// Memory stays at about a row for every kind but one: an interlaced (Adam7) PNG delivers no
// row whole before its last pass, so its reader holds the whole image at the file's depth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lrgb {

class ImageReader {
public:
    virtual ~ImageReader() = default;
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const char* kind() const { return kind_; }  // "PNG", "BMP", "PPM", ...

    // Fills width() * 3 bytes with the next row. False once the file turns out damaged or
    // short (error() says how), or when every row has been read.
    virtual bool readRow(std::uint8_t* rgb) = 0;
    const std::string& error() const { return error_; }

protected:
    // Keeps the first reason; always false, for `return fail(...)`.
    bool fail(const std::string& why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    // Once width_ is known, before any row buffer: false (with the reason) when no pair can hold
    // a row that wide.
    bool widthFitsAPair();

    std::int32_t width_ = 0, height_ = 0;
    const char* kind_ = "";
    std::string error_;
};

// The format is told by the file's first bytes, never by its name. Null, with a one-line reason
// in `why`, when the file cannot be opened, is no picture this build reads, or its header is
// damaged or describes an image a pair cannot hold.
std::unique_ptr<ImageReader> openImage(const std::string& path, std::string& why);

}  // namespace lrgb

// A slot's pixel file, kept open from one piece to the next while the slot serves the same
// image: each worker opens a file once, not once for every piece it makes of it. Internal to
// the writers of pictures/.
#pragma once

#include "reader/PixelRows.h"
#include "runtime/Failure.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace pictures {

// The pixel file would not open: with the system's reason (too many open files, permission
// denied), which the open left in `code` (errno, read at once).
inline runtime::Failure unopenedPixels(const std::string& path, int code) {
    return {runtime::Fault::io, "cannot open " + path + (code ? ": " + std::generic_category().message(code) : "")};
}

class SourceRows {
public:
    // The image's rows, or null when the file cannot be opened.
    reader::RgbRowReader* open(const std::string& path, std::int32_t width, std::int32_t height) {
        if (!rows_ || path != path_ || width != width_ || height != height_) {
            rows_.reset();  // the last image's file closed before the next opens
            errno = 0;      // what the open leaves there is its reason
            rows_.emplace(path.c_str(), width, height);
            path_ = path, width_ = width, height_ = height;
        }
        return *rows_ ? &*rows_ : nullptr;
    }

private:
    std::optional<reader::RgbRowReader> rows_;
    std::string path_;
    std::int32_t width_ = 0, height_ = 0;
};

}  // namespace pictures

// A slot's pixel file, kept open from one piece to the next while the slot serves the same
// image: each worker opens a file once, not once for every piece it makes of it. Internal to
// the writers of pictures/.
#pragma once

#include "reader/PixelRows.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pictures {

class SourceRows {
public:
    // The image's rows, or null when the file cannot be opened.
    reader::RgbRowReader* open(const std::string& path, std::int32_t width, std::int32_t height) {
        if (!rows_ || path != path_ || width != width_ || height != height_) {
            rows_.reset();  // the last image's file closed before the next opens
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

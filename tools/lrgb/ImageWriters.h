// Row-by-row writers for the output formats. Each takes rows in blue, green, red order, as the
// reader delivers them to the host, and keeps no more than a row in memory.
#pragma once

#include "tools/common/OutputFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lrgb {

enum class ImageFormat { png, bmp, ppm };

std::optional<ImageFormat> formatNamed(const std::string& name);           // "png", "bmp", "ppm"
std::optional<ImageFormat> formatOfPath(const std::string& path);          // by extension, any case
const char* extensionOf(ImageFormat format);

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    // The row may be changed in place; it is the reader's buffer, about to be overwritten.
    virtual bool writeRow(std::uint8_t* bgr) = 0;
    virtual bool finish() = 0;
    // Why the writer failed, when it did.
    virtual std::string error() const = 0;
};

struct WriterOptions {
    int pngLevel = 1;
};

// Writes the format's header at once. Returns null, with the reason in `why`, when the format
// cannot hold the image.
std::unique_ptr<ImageWriter> makeWriter(ImageFormat format, files::OutputFile& out, std::int32_t width,
                                        std::int32_t height, const WriterOptions& options, std::string& why);

}  // namespace lrgb

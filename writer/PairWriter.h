// Writes a pair that the reader opens: the pixel file (rows of red, green, blue, back to back)
// and beside it the header file, named as the reader names it, holding "width height 0 0" and a
// newline. Both go to temporary files that are renamed into place only when every byte of the
// image is in and both files are closed, so a failed or abandoned write leaves neither file
// behind and any earlier pair of the same name exactly as it was: the old pixel file is kept
// under a hidden name until the header is in place too, and put back if it cannot be. Unless
// asked to replace, neither file takes the place of one that exists by then.
#pragma once

#include "OutputFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace writer {

class PairWriter {
public:
    PairWriter(const std::string& pixelPath, std::int32_t width, std::int32_t height,
               Existing existing = Existing::keep);

    bool ok() const { return error_.empty() && pixels_->ok() && header_->ok(); }  // both exist when error_ is empty
    std::string error() const;
    // Why `pixelPath` cannot name a pair's pixel file, or empty: it must end in .rgb (any case),
    // or raw pixels would sit under a name that promises a picture (x.png), or a header would
    // name a pixel file the tools never look for.
    static std::string pixelNameRefusal(const std::string& pixelPath);
    // The header file's whole text for an image of this size.
    static std::string headerText(std::int32_t width, std::int32_t height) {
        return std::to_string(width) + " " + std::to_string(height) + " 0 0\n";
    }
    // The path or the size was refused before any file was made: the caller's mistake, not a
    // failure of the file system.
    bool refused() const { return !pixels_; }
    // A file that appeared at one of the pair's names meanwhile was kept, as asked.
    bool collided() const { return (pixels_ && pixels_->collided()) || (header_ && header_->collided()); }
    const std::string& headerPath() const { return headerPath_; }

    // Sets aside room for `bytes` of pixels where the file system can (OutputFile::expect): only
    // what the input can really produce, so a small file that claims a huge image reserves nothing.
    void reserve(std::uint64_t bytes);
    // Pixel bytes in pieces of any size; more than the image holds is an error.
    bool write(const void* rgb, std::size_t count);
    // Fails, leaving nothing, unless exactly width * height * 3 bytes were written. The pixel
    // file is renamed first: a header never describes pixels that are not there.
    bool commit();

    // The steps of commit(), in order, for tests that need one to fail where the file system
    // gives no way to make it fail.
    enum class Step { pixelFile, headerFile, pixelRename, headerRename };
    void failAt(Step step) { failAt_ = step; }

private:
    bool take(Step step, OutputFile& file, bool (OutputFile::*action)());

    std::string pixelPath_, headerPath_;
    std::optional<Step> failAt_;
    std::int32_t width_ = 0, height_ = 0;
    Existing existing_;
    std::uint64_t expected_ = 0, written_ = 0;
    std::unique_ptr<OutputFile> pixels_, header_;
    std::string error_;
};

}  // namespace writer

// The header file is text: "width height [third fourth]", decimal, separated by any white
// space, read the way "%d %d" reads (leading blanks, an optional sign, digits). Only the first
// two numbers are needed; the third and fourth, and anything after the height, are never looked
// at. Each number must fit a signed 32-bit integer: the parser checks before it grows a value,
// so no input can overflow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace reader {

struct ImageSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

enum class HeaderStatus {
    ok,
    pathTooShort,  // fewer than four bytes: no extension to replace
    missing,       // the header file cannot be opened
    notNumbers,    // does not start with two numbers
    outOfRange,    // a number does not fit 32 bits
};

// Takes the header text in pieces of any size, so a file of any length is read in one pass
// through a small buffer.
class HeaderParser {
public:
    // Consumes bytes until the height is complete; returns false once no more input is wanted.
    bool feed(const char* bytes, std::size_t count);
    // Ends the input and gives the verdict.
    HeaderStatus finish();
    ImageSize size() const { return {numbers_[0], numbers_[1]}; }

private:
    enum class State { blanks, sign, digits, done, failed };
    bool step(char c);
    void endNumber();

    State state_ = State::blanks;
    HeaderStatus failure_ = HeaderStatus::notNumbers;
    int index_ = 0;
    bool negative_ = false;
    std::uint32_t magnitude_ = 0;
    std::int32_t numbers_[2] = {0, 0};
};

HeaderStatus parseHeaderText(std::string_view text, ImageSize& size);

struct HeaderReading {
    HeaderStatus status = HeaderStatus::missing;
    std::string headerPath;  // empty when the path was too short
    ImageSize size;          // meaningful only when status is ok
};

// Derives the header file's name from the pixel file's path and reads the size from it.
HeaderReading readImageSize(const char* pixelPath);

// Reads the size from a header file already named.
HeaderReading readHeaderFile(std::string headerPath);

}  // namespace reader

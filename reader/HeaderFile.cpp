/*
 * Gets an image's width and height from header text, through a state machine stepped one byte at a
 * time. The file route derives the header's name, opens it and feeds it in chunks; the text route
 * feeds one piece. Either way finish() must follow the last feed(), and size() counts only once
 * finish() has returned ok. The parser keeps its state between pieces, so a number may be split
 * across two chunks.
 */
#include "HeaderFile.h"

#include "HeaderName.h"
#include "platform/Platform.h"

#include <cstdio>
#include <memory>

namespace reader {

namespace {

// The C locale's white space, which "%d" skips; fixed here so no locale can change it.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using HeaderStream = std::unique_ptr<std::FILE, FileCloser>;

HeaderStream openHeader(const char* path) { return HeaderStream(platform::openTextFile(path)); }

}  // namespace

bool HeaderParser::feed(const char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!step(bytes[i])) return false;
    }
    return state_ != State::done && state_ != State::failed;
}

bool HeaderParser::step(char c) {
    switch (state_) {
    case State::blanks:
        if (isBlank(c)) return true;
        if (c == '+' || c == '-') {
            negative_ = c == '-';
            state_ = State::sign;
            return true;
        }
        if (!isDigit(c)) break;
        state_ = State::digits;
        return step(c);
    case State::sign:
        if (!isDigit(c)) break;
        state_ = State::digits;
        return step(c);
    case State::digits: {
        if (!isDigit(c)) {
            endNumber();
            // The byte that ends the width is stepped again as the start of what follows, so
            // "12-5" reads as 12 and -5.
            return state_ == State::done ? false : step(c);
        }
        const std::uint32_t limit = negative_ ? 2147483648u : 2147483647u;
        const auto digit = static_cast<std::uint32_t>(c - '0');
        // Tested before multiplying: at 214748364 a further 8 passes only for a negative number,
        // whose limit is one higher.
        if (magnitude_ > (limit - digit) / 10) {
            failure_ = HeaderStatus::outOfRange;
            break;
        }
        magnitude_ = magnitude_ * 10 + digit;
        return true;
    }
    case State::done:
    case State::failed: return false;
    }
    state_ = State::failed;
    return false;
}

void HeaderParser::endNumber() {
    // Negating in unsigned arithmetic keeps 2147483648 from overflowing on its way to the lowest
    // 32-bit value.
    numbers_[index_] = negative_ ? static_cast<std::int32_t>(0u - magnitude_) : static_cast<std::int32_t>(magnitude_);
    negative_ = false;
    magnitude_ = 0;
    state_ = ++index_ == 2 ? State::done : State::blanks;
}

HeaderStatus HeaderParser::finish() {
    // Text may stop right after the height's last digit, with no byte to end the number.
    if (state_ == State::digits) endNumber();
    return state_ == State::done ? HeaderStatus::ok : failure_;
}

// `size` keeps its old value unless the status is ok.
HeaderStatus parseHeaderText(std::string_view text, ImageSize& size) {
    HeaderParser parser;
    parser.feed(text.data(), text.size());
    HeaderStatus status = parser.finish();
    if (status == HeaderStatus::ok) size = parser.size();
    return status;
}

HeaderReading readImageSize(const char* pixelPath) {
    std::optional<std::string> name = headerNameFor(pixelPath);
    if (!name) {
        HeaderReading reading;
        reading.status = HeaderStatus::pathTooShort;
        return reading;
    }
    return readHeaderFile(std::move(*name));
}

HeaderReading readHeaderFile(std::string headerPath) {
    HeaderReading reading;
    reading.headerPath = std::move(headerPath);
    HeaderStream stream = openHeader(reading.headerPath.c_str());
    if (!stream) {
        reading.status = HeaderStatus::missing;
        return reading;
    }
    HeaderParser parser;
    char chunk[512];
    std::size_t got;
    // Ends at the end of the file, a read error or feed's false, whichever comes first.
    while ((got = std::fread(chunk, 1, sizeof chunk, stream.get())) > 0 && parser.feed(chunk, got)) {}
    reading.status = parser.finish();
    if (reading.status == HeaderStatus::ok) reading.size = parser.size();
    return reading;
}

}  // namespace reader

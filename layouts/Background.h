// The colour that transparent pixels are laid over when a picture becomes a pair, and how people
// spell it: pack --background, Python's background=. Inline, as SampleRules.h is, so that the
// Python package uses the one parser without linking the readers.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace layouts {

struct Background {
    std::uint8_t red = 0, green = 0, blue = 0;  // black by default, as pairs have always been made
    bool operator==(const Background& o) const { return red == o.red && green == o.green && blue == o.blue; }
    std::uint8_t operator[](int channel) const { return channel == 0 ? red : channel == 1 ? green : blue; }
};

// What a background may be written as, for help texts and refusals.
inline constexpr const char* kBackgroundSpellings = "black, white or #rrggbb";

// "black", "white" (any case) or "#rrggbb" (hex digits of either case); nothing else.
inline std::optional<Background> parseBackground(std::string_view text) {
    const auto lower = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string word = lower(text);
    if (word == "black") return Background{0, 0, 0};
    if (word == "white") return Background{255, 255, 255};
    if (word.size() != 7 || word[0] != '#') return std::nullopt;
    std::uint8_t channels[3] = {};
    for (int i = 0; i < 6; ++i) {
        const char c = word[static_cast<std::size_t>(1 + i)];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        channels[i / 2] = static_cast<std::uint8_t>(channels[i / 2] * 16 + digit);
    }
    return Background{channels[0], channels[1], channels[2]};
}

// The one-line refusal of a spelling parseBackground does not take.
inline std::string backgroundRefusal(std::string_view text) {
    return "'" + std::string(text) + "' is not a background colour (" + kBackgroundSpellings + ")";
}

}  // namespace layouts

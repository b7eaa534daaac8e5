// layouts/: for the reader, the codecs, the engine and the page; uses the standard library only.
// The first bytes each picture format starts with: the one table by which a picture is told
// from a pair's pixel file (reader/) and by which a picture's reader is chosen (pictures/).
// Byte layouts only: no I/O, no other dependency.
#pragma once

#include <cstddef>
#include <cstdint>

namespace layouts {

enum class PictureKind { bmp, netpbm, jpeg, tiff, gif, png, webp };

struct PictureSignature {
    PictureKind kind;
    const char* name;   // as messages name the format
    std::size_t bytes;  // how many first bytes `matches` looks at
    bool (*matches)(const std::uint8_t* first);
};

namespace signatures {
constexpr bool bmp(const std::uint8_t* s) { return s[0] == 'B' && s[1] == 'M'; }
// "P1" to "P6" and the whitespace that must follow.
constexpr bool netpbm(const std::uint8_t* s) {
    return s[0] == 'P' && s[1] >= '1' && s[1] <= '6' &&
           (s[2] == ' ' || s[2] == '\t' || s[2] == '\n' || s[2] == '\v' || s[2] == '\f' || s[2] == '\r');
}
constexpr bool jpeg(const std::uint8_t* s) { return s[0] == 0xFF && s[1] == 0xD8 && s[2] == 0xFF; }
// A byte order mark, then 42 (classic) or 43 (BigTIFF) in that order.
constexpr bool tiff(const std::uint8_t* s) {
    return (s[0] == 'I' && s[1] == 'I' && (s[2] == 42 || s[2] == 43) && s[3] == 0) ||
           (s[0] == 'M' && s[1] == 'M' && s[2] == 0 && (s[3] == 42 || s[3] == 43));
}
constexpr bool gif(const std::uint8_t* s) {
    return s[0] == 'G' && s[1] == 'I' && s[2] == 'F' && s[3] == '8' && (s[4] == '7' || s[4] == '9') && s[5] == 'a';
}
constexpr bool png(const std::uint8_t* s) {
    return s[0] == 0x89 && s[1] == 'P' && s[2] == 'N' && s[3] == 'G' && s[4] == '\r' && s[5] == '\n' && s[6] == 0x1A &&
           s[7] == '\n';
}
// RIFF, the chunk's size, WEBP.
constexpr bool webp(const std::uint8_t* s) {
    return s[0] == 'R' && s[1] == 'I' && s[2] == 'F' && s[3] == 'F' && s[8] == 'W' && s[9] == 'E' && s[10] == 'B' &&
           s[11] == 'P';
}
}  // namespace signatures

// Shortest first, so that a reader of the first bytes reads further only once every shorter
// signature is ruled out.
inline constexpr PictureSignature kPictureSignatures[] = {
    {PictureKind::bmp, "BMP", 2, signatures::bmp},
    {PictureKind::netpbm, "PPM/PGM/PBM (netpbm)", 3, signatures::netpbm},
    {PictureKind::jpeg, "JPEG", 3, signatures::jpeg},
    {PictureKind::tiff, "TIFF", 4, signatures::tiff},
    {PictureKind::gif, "GIF", 6, signatures::gif},
    {PictureKind::png, "PNG", 8, signatures::png},
    {PictureKind::webp, "WebP", 12, signatures::webp},
};
inline constexpr std::size_t kLongestSignature = 12;

constexpr const PictureSignature& signatureFor(PictureKind kind) {
    for (const PictureSignature& s : kPictureSignatures)
        if (s.kind == kind) return s;
    return kPictureSignatures[0];
}

// The picture `count` first bytes announce, or null.
constexpr const PictureSignature* pictureSignatureOf(const std::uint8_t* first, std::size_t count) {
    for (const PictureSignature& s : kPictureSignatures)
        if (count >= s.bytes && s.matches(first)) return &s;
    return nullptr;
}

}  // namespace layouts

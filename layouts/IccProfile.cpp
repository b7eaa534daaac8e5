/*
 * Decides whether a file's bytes can be embedded as an RGB profile, answering with the reason
 * against it or an empty string to accept. refusal runs sizeRefusal first, because its reads at
 * fixed header offsets rely on the minimum size. Signature, declared length and colour space
 * follow, and the first mismatch is the one reported.
 */
#include "IccProfile.h"

namespace layouts::icc {

namespace {

// The header's fields read here, by their offsets in it.
constexpr std::size_t kDeclaredSizeAt = 0, kColourSpaceAt = 16, kSignatureAt = 36;

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would reach
// the sign bit.
std::uint32_t bigEndian32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 | at[3];
}

// Four bytes of a signature as text, a byte that is not printable as \xNN.
std::string signatureText(const std::uint8_t* at) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t c = at[i];
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 15];
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // Padding is gone by now, so "Lab " reads as "Lab".
    return text;
}

}  // namespace

std::string sizeRefusal(std::uint64_t size) {
    if (size < kMinBytes)
        return "not an ICC profile: " + std::to_string(size) + " bytes, under the " + std::to_string(kMinBytes) +
               " of a profile's header";
    // Both limits are themselves accepted: 132 bytes pass, and so do 16707345.
    if (size > kMaxBytes)
        return "an ICC profile of " + std::to_string(size) + " bytes is over the " + std::to_string(kMaxBytes) +
               " a JPEG can carry";
    return {};
}

std::string refusal(const std::uint8_t* bytes, std::size_t size) {
    std::string bySize = sizeRefusal(size);
    if (!bySize.empty()) return bySize;
    if (bigEndian32(bytes + kSignatureAt) != 0x61637370)  // "acsp"
        return "not an ICC profile: no 'acsp' signature at byte 36";
    const std::uint32_t declared = bigEndian32(bytes + kDeclaredSizeAt);
    // Must match exactly: a truncated file and one with trailing bytes are both refused.
    if (declared != size)
        return "damaged ICC profile: its header says " + std::to_string(declared) + " bytes, the file has " +
               std::to_string(size);
    if (bigEndian32(bytes + kColourSpaceAt) != 0x52474220)  // "RGB "
        return "the ICC profile is for " + signatureText(bytes + kColourSpaceAt) + " data, not RGB";
    return {};
}

}  // namespace layouts::icc

/*
 * Turns bytes into LZW codes and glues separately encoded runs of codes together at bit level. The
 * encoder grows the longest string its hash table knows, writes that string's code when the next
 * byte breaks the match, and stores the longer string under the next free code. Its bit count, not
 * the padded byte count, is what the joiner must be given, in strip order, with one finishing call
 * after the last piece.
 */
#include "TiffLzw.h"

#include <algorithm>
#include <cstring>

namespace pictures {

namespace {

constexpr std::uint16_t kClear = 256, kEndOfInformation = 257, kFirstFree = 258;
constexpr unsigned kNarrowest = 9;
// libtiff stops two short of 4096 entries, and readers allow for it.
constexpr std::uint32_t kTableFull = 4094;
constexpr unsigned kGenerationShift = 20;  // a key is 12 bits of prefix and 8 of byte
// Twelve bits are left above the key, so generations run from 1 to 4095; 0 is kept for slots never
// written.
constexpr std::uint32_t kLastGeneration = (1u << (32 - kGenerationShift)) - 1;

class BitWriter {
public:
    explicit BitWriter(std::uint8_t* to) : start_(to), to_(to) {}
    void put(std::uint32_t code, unsigned width) {
        acc_ = acc_ << width | code;
        bits_ += width;
        while (bits_ >= 8) {
            // Bits already written stay above bits_ in the accumulator; the cast drops them.
            bits_ -= 8;
            *to_++ = static_cast<std::uint8_t>(acc_ >> bits_);
        }
    }
    // Bytes used, the last part-byte padded; `bitCount` the codes' bits.
    std::size_t end(std::uint64_t& bitCount) {
        // Counted before the padding below moves to_.
        bitCount = static_cast<std::uint64_t>(to_ - start_) * 8 + bits_;
        if (bits_ > 0) *to_++ = static_cast<std::uint8_t>(acc_ << (8 - bits_));
        return static_cast<std::size_t>(to_ - start_);
    }

private:
    std::uint8_t* start_;
    std::uint8_t* to_;
    std::uint64_t acc_ = 0;
    unsigned bits_ = 0;
};

std::size_t slotOf(std::uint32_t key) { return (key * 2654435761u) >> (32 - 13); }

}  // namespace

LzwEncoder::LzwEncoder() : keys_(kSlots, 0), codes_(kSlots, 0) { resetTable(); }

void LzwEncoder::resetTable() {
    if (++generation_ > kLastGeneration) {
        std::fill(keys_.begin(), keys_.end(), 0u);
        generation_ = 1;
    }
}

// Returns 0 for a miss, which no stored code can be as they start at 258, and leaves `at` on the
// slot to fill. A slot from an older generation ends the probe like an empty one. Fewer than 4096
// entries live in 8192 slots, so the probe ends.
std::uint16_t LzwEncoder::find(std::uint32_t key, std::size_t& at) const {
    const std::uint32_t stamped = generation_ << kGenerationShift | key;
    for (at = slotOf(key);; at = (at + 1) & (kSlots - 1)) {
        if (keys_[at] == stamped) return codes_[at];
        if (keys_[at] >> kGenerationShift != generation_) return 0;
    }
}

std::uint64_t LzwEncoder::encode(const std::uint8_t* bytes, std::size_t count, bool startsStrip, bool endsStrip,
                                 std::vector<std::uint8_t>& out) {
    const std::size_t begun = out.size();
    // Room for the worst case, because BitWriter checks no bounds; cut to the used size at the
    // end.
    out.resize(begun + static_cast<std::size_t>(bound(count)));
    BitWriter codes(out.data() + begun);
    unsigned width = kNarrowest;
    std::uint32_t next = kFirstFree;
    const auto added = [&] {
        // The width grows when the next entry would not fit, one entry early: libtiff's quirk.
        ++next;
        if (next == kTableFull) {
            codes.put(kClear, width);
            resetTable();
            width = kNarrowest;
            next = kFirstFree;
        } else if (next > (1u << width) - 1) {
            ++width;
        }
    };
    resetTable();
    if (startsStrip) codes.put(kClear, width);
    if (count > 0) {
        std::uint32_t prefix = bytes[0];
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint32_t key = prefix << 8 | bytes[i];
            std::size_t at = 0;
            if (const std::uint16_t code = find(key, at)) {
                prefix = code;
                continue;
            }
            codes.put(prefix, width);
            keys_[at] = generation_ << kGenerationShift | key;
            codes_[at] = static_cast<std::uint16_t>(next);
            // Only after the code is put and the entry stored: this may change the width or empty
            // the table.
            added();
            prefix = bytes[i];
        }
        codes.put(prefix, width);
        // The reader adds an entry for this last code too, so the width must allow for it.
        if (next + 1 == kTableFull) {
            codes.put(kClear, width);
            width = kNarrowest;
        } else if (next + 1 > (1u << width) - 1) {
            ++width;
        }
    }
    codes.put(endsStrip ? kEndOfInformation : kClear, width);
    std::uint64_t bitCount = 0;
    out.resize(begun + codes.end(bitCount));
    return bitCount;
}

void BitJoiner::append(const std::uint8_t* bits, std::uint64_t bitCount, std::vector<std::uint8_t>& out) {
    const std::size_t whole = static_cast<std::size_t>(bitCount / 8);
    const unsigned rest = static_cast<unsigned>(bitCount % 8);
    if (carryBits_ == 0) {
        out.insert(out.end(), bits, bits + whole);
    } else {
        const std::size_t at = out.size();
        out.resize(at + whole);
        // With 3 bits carried, each byte makes 11: the upper 8 go out and 3 stay, so carryBits_
        // holds throughout.
        for (std::size_t i = 0; i < whole; ++i) {
            carry_ = carry_ << 8 | bits[i];
            out[at + i] = static_cast<std::uint8_t>(carry_ >> carryBits_);
            carry_ &= (1u << carryBits_) - 1;
        }
    }
    if (rest > 0) {
        carry_ = carry_ << rest | static_cast<std::uint32_t>(bits[whole] >> (8 - rest));
        // 5 carried bits and 6 new ones make 11: one byte goes out, 3 remain.
        carryBits_ += rest;
        if (carryBits_ >= 8) {
            carryBits_ -= 8;
            out.push_back(static_cast<std::uint8_t>(carry_ >> carryBits_));
            carry_ &= (1u << carryBits_) - 1;
        }
    }
}

void BitJoiner::finish(std::vector<std::uint8_t>& out) {
    if (carryBits_ > 0) out.push_back(static_cast<std::uint8_t>(carry_ << (8 - carryBits_)));
    carry_ = 0;
    carryBits_ = 0;
}

}  // namespace pictures

#pragma once

#include <cstddef>
#include <cstdint>

namespace reader {

// Exchanges the first and third byte of each 3-byte pixel in place: red, green, blue becomes
// blue, green, red and back.
void swapRedBlue(std::uint8_t* pixels, std::size_t pixelCount);

}  // namespace reader

#include "SwapRedBlue.h"

namespace reader {

void swapRedBlue(std::uint8_t* pixels, std::size_t pixelCount) {
    for (std::uint8_t* p = pixels; pixelCount-- > 0; p += 3) {
        std::uint8_t red = p[0];
        p[0] = p[2];
        p[2] = red;
    }
}

}  // namespace reader

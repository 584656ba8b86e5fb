// A deterministic stand-in for a 256 KB drive firmware release.
#pragma once

#include <cstdint>
#include <vector>

namespace fwtools {

constexpr std::size_t kFirmwareSize = 262144;

// Varied bytes with runs of 0xFF (unused code space), never holding the
// trailer text "AQAQA". Each seed gives another image; seed 1 is the
// default release.
inline std::vector<std::uint8_t> standin_firmware(std::uint32_t seed) {
    std::vector<std::uint8_t> image(kFirmwareSize);
    std::uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::size_t at = 0;
    while (at < image.size()) {
        std::uint32_t r = next();
        std::size_t run = 16 + (r >> 8) % 1024;
        bool blank = (r & 0xF) < 3;  // about one run in five is erased space
        for (std::size_t i = 0; i < run && at < image.size(); ++i, ++at) {
            std::uint8_t byte = blank ? 0xFF : static_cast<std::uint8_t>(next() >> 24);
            // Keep the trailer text out: an 'A' never follows "AQAQ".
            if (byte == 'A' && at >= 4 && image[at - 4] == 'A' && image[at - 3] == 'Q' && image[at - 2] == 'A' &&
                image[at - 1] == 'Q')
                byte = 'B';
            image[at] = byte;
        }
    }
    return image;
}

}  // namespace fwtools

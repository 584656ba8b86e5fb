// Writes the stand-in firmware release: 262144 bytes that look like drive
// code (varied bytes with runs of 0xFF, as real firmware has), the same on
// every build. The seed picks a different image of the same kind, which the
// simulated drives use as their older firmware.
//
//   fwgen OUTPUT [SEED]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "standin/standin_firmware.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fwgen OUTPUT [SEED]\n");
        return 2;
    }
    std::uint32_t seed = argc == 3 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 1;
    std::vector<std::uint8_t> image = fwtools::standin_firmware(seed);
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "fwgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

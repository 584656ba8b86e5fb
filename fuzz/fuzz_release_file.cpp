// The release-file reader with hostile bytes: a refusal names a check, an
// accepted file yields the whole firmware, and nothing reads out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace release = cdrw::release;
    // Short inputs stand for the first bytes of a release file, so the fuzzer
    // reaches the checks behind the size: the rest comes from a good file.
    static const std::vector<std::uint8_t> good = [] {
        std::string problem;
        return release::pack(std::vector<std::uint8_t>(release::kFirmwareSize, 0x5A), ".8/Y1W8 8", problem);
    }();
    std::vector<std::uint8_t> file = good;
    if (size >= 1 && data[0] == 0xFF) {
        file.assign(data + 1, data + size);  // as it stands, any size
    } else {
        for (std::size_t i = 0; i + 4 < size; i += 5) {
            std::size_t at = (static_cast<std::size_t>(data[i]) << 16 | static_cast<std::size_t>(data[i + 1]) << 8 | data[i + 2]) %
                             release::kFileSize;
            file[at] = data[i + 3];
            if (at + 1 < file.size()) file[at + 1] = data[i + 4];
        }
    }
    if (release::release_problem(file).empty() && release::firmware_of(file).size() != release::kFirmwareSize) std::abort();
    return 0;
}

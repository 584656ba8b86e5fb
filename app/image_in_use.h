// The firmware image this run writes, as the report and --version name it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

struct ImageInUse {
    std::string source;            // "built-in", or the file as the user named it
    std::vector<std::uint8_t> firmware;  // the 256 KB the drive receives
    std::string revision_pattern;  // the revisions it fits, as the program shows them ("Y1*W")
    std::string sha256;            // of `firmware`, lower-case hex
};

// The one place that says which image is in use.
const ImageInUse& image_in_use();
// Told when a release file's banks took the place of the built-in ones.
void image_banks_changed(const std::string& source);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace app

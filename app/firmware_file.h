// The firmware image a run carries: the built-in banks, or those of a
// release file given with --image (as tools/fwpack --release writes one).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Reads and checks a release file and puts its banks in place of the
// built-in ones for every later run. False with one line naming the file
// and the failed check.
bool use_image_file(const std::string& path, std::string& error);

struct ImageInUse {
    std::string name;    // "built-in", or the release file's path
    std::string sha256;  // of the whole container, prefix and eight banks
};
ImageInUse image_in_use();

// "built-in image, SHA-256 <hex>" or "image FILE, SHA-256 <hex>".
std::string describe_image_in_use();

// The 262144 bytes of firmware that the image in use writes.
std::vector<std::uint8_t> image_firmware();

}  // namespace app

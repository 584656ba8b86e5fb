// The firmware image this run writes, as the report and --version name it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// What vouches for a release file's bytes; all empty for the built-in image.
struct ReleaseDigests {
    std::string file_sha256;       // of the whole file, as sha256sum prints it
    std::string stored_sha256;     // its digest field's (of the bytes before it); empty: an older file without one
    std::string published_sha256;  // the --image-sha256 it matched; empty: none given
};

struct ImageInUse {
    std::string source;            // "built-in", or the file as the user named it
    std::vector<std::uint8_t> firmware;  // the 256 KB the drive receives
    std::string revision_pattern;  // the revisions it fits, as the program shows them ("Y.*W")
    std::string sha256;            // of `firmware`, lower-case hex
    ReleaseDigests release;
};

// The one place that says which image is in use.
const ImageInUse& image_in_use();
// Told when a release file's banks took the place of the built-in ones.
void image_banks_changed(const std::string& source, const ReleaseDigests& digests);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(const std::vector<std::uint8_t>& bytes);

}  // namespace app

#include "app/firmware_file.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "app/sha256.h"
#include "image/image.h"
#include "image/release.h"

namespace app {

namespace {

namespace release = cdrw::release;

struct LoadedImage {
    std::string path;
    std::vector<std::uint8_t> bytes;
};
// The banks handed to the program point into this; it lives to the end.
std::optional<LoadedImage> loaded;

// The container in use, byte for byte: a file's, or the built-in banks.
std::vector<std::uint8_t> container_in_use() {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(release::kFileSize);
    for (int bank = 1; bank <= 8; ++bank) {
        const unsigned char* start = cdrw::image_bank(bank);
        bytes.insert(bytes.end(), start, start + release::bank_size(bank));
    }
    return bytes;
}

}  // namespace

bool use_image_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cdrwupd: --image: \"" + path + "\" cannot be read";
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cdrwupd: --image: \"" + path + "\" cannot be read";
        return false;
    }
    if (std::string problem = release::release_problem(bytes); !problem.empty()) {
        error = "cdrwupd: --image: \"" + path + "\": " + problem;
        return false;
    }
    loaded = LoadedImage{path, std::move(bytes)};
    const unsigned char* banks[8];
    for (int bank = 1; bank <= 8; ++bank) banks[bank - 1] = loaded->bytes.data() + release::bank_offset(bank);
    cdrw::use_image_banks(banks);
    return true;
}

ImageInUse image_in_use() {
    return ImageInUse{loaded ? loaded->path : "built-in", sha256_hex(container_in_use())};
}

std::string describe_image_in_use() {
    ImageInUse image = image_in_use();
    return (loaded ? "image " + image.name : std::string("built-in image")) + ", SHA-256 " + image.sha256;
}

std::vector<std::uint8_t> image_firmware() { return release::firmware_of(container_in_use()); }

}  // namespace app

#include "app/firmware_file.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "app/image_in_use.h"
#include "image/image.h"
#include "image/release.h"

namespace app {

namespace {

namespace release = cdrw::release;

// The banks handed to the program point into this; it lives to the end.
std::optional<std::vector<std::uint8_t>> loaded;

}  // namespace

bool use_image_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        error = "cdrwupd: --image: \"" + path + "\" cannot be read";
        return false;
    }
    if (std::string problem = release::release_problem(bytes); !problem.empty()) {
        error = "cdrwupd: --image: \"" + path + "\": " + problem;
        return false;
    }
    loaded = std::move(bytes);
    const unsigned char* banks[8];
    for (int bank = 1; bank <= 8; ++bank) banks[bank - 1] = loaded->data() + release::bank_offset(bank);
    cdrw::use_image_banks(banks);
    image_banks_changed(path);
    return true;
}

}  // namespace app

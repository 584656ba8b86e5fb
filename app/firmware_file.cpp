#include "app/firmware_file.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/image_in_use.h"
#include "app/regular_file.h"
#include "image/image.h"
#include "image/release.h"

namespace app {

namespace {

namespace release = cdrw::release;

// The banks handed to the program point into this; it lives to the end.
std::optional<std::vector<std::uint8_t>> loaded;

// The file `option` gave, as a message names it: the path cut to what a line can take.
std::string named(const char* option, const std::string& path) {
    return std::string("cdrwupd: ") + option + ": \"" + cut_for_message(path, 1024) + "\"";
}

// Reads the file `option` names when it is a regular file of at most `most`
// bytes. A device or a FIFO is never read, and a larger file is refused by
// its size. Otherwise one line in `error`; for a larger file, `too_large`
// words what follows the name, given the reason ("larger than N bytes").
bool read_bounded(const char* option, const std::string& path, std::size_t most,
                  std::string (*too_large)(const std::string& why), std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    std::string why;
    switch (read_regular_file(path, most, bytes, why)) {
    case FileProblem::None: return true;
    case FileProblem::Unreadable: error = named(option, path) + " cannot be read (" + why + ")"; break;
    case FileProblem::NotRegular: error = named(option, path) + " is not a regular file (" + why + ")"; break;
    case FileProblem::TooLarge: error = named(option, path) + too_large(why); break;
    }
    return false;
}

}  // namespace

bool use_image_file(const std::string& path, const std::string& published_sha256, std::string& error) {
    const std::string file = named("--image", path);
    std::vector<std::uint8_t> bytes;
    auto too_large = [](const std::string& why) {
        return " is " + why + "; a release file is exactly " + std::to_string(release::kFileSize);
    };
    if (!read_bounded("--image", path, release::kFileSize, too_large, bytes, error)) return false;
    ReleaseDigests digests;
    digests.file_sha256 = release::hex(release::sha256(bytes));
    if (!published_sha256.empty() && digests.file_sha256 != published_sha256) {
        error = named("--image-sha256", path) + " has the SHA-256 " + digests.file_sha256 + ", not the published " +
                published_sha256;
        return false;
    }
    digests.published_sha256 = published_sha256;
    // An older release has no digest field; the published digest of the whole
    // file vouches for it instead, and nothing else does.
    const bool older = bytes.size() == release::kBanksSize;
    if (older && published_sha256.empty()) {
        error = file + ": the file has no digest field (an older fwpack packed it), so "
                "nothing shows it is the release as packed; give the SHA-256 published with it as --image-sha256, "
                "or pack the release again";
        return false;
    }
    if (std::string problem = older ? release::banks_problem(bytes) : release::release_problem(bytes);
        !problem.empty()) {
        error = file + ": " + problem;
        return false;
    }
    if (!older) digests.stored_sha256 = release::hex(std::span(bytes).subspan(release::kDigestOffset));
    loaded = std::move(bytes);
    const unsigned char* banks[8];
    for (int bank = 1; bank <= 8; ++bank) banks[bank - 1] = loaded->data() + release::bank_offset(bank);
    cdrw::use_image_banks(banks);
    image_banks_changed(path, digests);
    return true;
}

bool read_firmware_file(const std::string& path, std::vector<std::uint8_t>& firmware, std::string& error) {
    std::vector<std::uint8_t> bytes;
    auto too_large = [](const std::string& why) {
        return " is " + why + "; a firmware file is exactly " + std::to_string(release::kFirmwareSize);
    };
    if (!read_bounded("--firmware", path, release::kFirmwareSize, too_large, bytes, error)) return false;
    if (bytes.size() != release::kFirmwareSize) {
        error = named("--firmware", path) + " is " + std::to_string(bytes.size()) + " bytes; a firmware file is exactly " +
                std::to_string(release::kFirmwareSize);
        return false;
    }
    firmware = std::move(bytes);
    return true;
}

bool read_verify_file(const std::string& path, std::vector<std::uint8_t>& firmware, std::string& error) {
    std::vector<std::uint8_t> bytes;
    auto too_large = [](const std::string& why) {
        return ": the file is " + why + "; a firmware file is exactly " + std::to_string(release::kFirmwareSize) +
               " bytes and a release file " + std::to_string(release::kFileSize);
    };
    if (!read_bounded("--verify", path, release::kFileSize, too_large, bytes, error)) return false;
    std::string problem;
    firmware = release::firmware_in(bytes, problem);
    if (!problem.empty()) error = named("--verify", path) + ": " + problem;
    return problem.empty();
}

}  // namespace app

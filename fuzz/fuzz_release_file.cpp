// The release-file reader with hostile bytes: a refusal names a check, an
// accepted file yields the whole firmware and carries the digest of every
// byte before its digest field, and nothing reads out of bounds; and the
// reader of --verify, which also takes a bare firmware.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "image/release.h"

namespace {

namespace release = cdrw::release;

// Five bytes a patch: a 24-bit offset into the file and the two bytes put there.
void patch(std::vector<std::uint8_t>& file, const std::uint8_t* data, std::size_t size) {
    if (file.empty()) return;
    for (std::size_t i = 0; i + 4 < size; i += 5) {
        std::size_t at = (static_cast<std::size_t>(data[i]) << 16 | static_cast<std::size_t>(data[i + 1]) << 8 | data[i + 2]) %
                         file.size();
        file[at] = data[i + 3];
        if (at + 1 < file.size()) file[at + 1] = data[i + 4];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Short inputs stand for changes to a good release file, so the fuzzer
    // reaches the checks behind the size: the rest comes from the good file.
    static const std::vector<std::uint8_t> good = [] {
        std::string problem;
        return release::pack(std::vector<std::uint8_t>(release::kFirmwareSize, 0x5A), ".8/Y1W8 8", problem);
    }();
    std::vector<std::uint8_t> file = good;
    const std::uint8_t mode = size >= 1 ? data[0] : 0;
    if (mode == 0xFF) {
        file.assign(data + 1, data + size);  // as it stands, any size
    } else if (mode == 0xFE && size >= 2) {
        // Cut at or around the digest field: the banks alone (an older
        // release), a field cut short, the whole file, a byte more.
        file.resize(release::kBanksSize + data[1] % (release::kFileSize - release::kBanksSize + 2));
        patch(file, data + 2, size - 2);
    } else if (mode == 0xFC) {
        // A bare firmware, as --verify also takes one.
        file.assign(release::kFirmwareSize, 0x5A);
        patch(file, data + 1, size - 1);
    } else if (mode == 0xFD) {
        // Changed, then sealed again: the checks behind the digest.
        patch(file, data + 1, size - 1);
        release::seal(file);
    } else {
        patch(file, data, size);
    }

    if (release::release_problem(file).empty()) {
        if (file.size() != release::kFileSize || release::firmware_of(file).size() != release::kFirmwareSize) std::abort();
        const release::Sha256 digest = release::sha256(std::span(file).first(release::kDigestOffset));
        if (!std::equal(digest.begin(), digest.end(), file.begin() + static_cast<long>(release::kDigestOffset))) std::abort();
    }
    // What --verify compares with: a firmware, or a release file's.
    std::string problem;
    std::vector<std::uint8_t> firmware = release::firmware_in(file, problem);
    if (firmware.empty() == problem.empty()) std::abort();
    if (!firmware.empty() && (firmware.size() != release::kFirmwareSize ||
                              (file.size() == release::kFirmwareSize) != std::equal(file.begin(), file.end(), firmware.begin(), firmware.end())))
        std::abort();
    // What --image-sha256 lets in from an older file.
    if (file.size() >= release::kBanksSize && release::banks_problem(file).empty() &&
        release::firmware_of(file).size() != release::kFirmwareSize)
        std::abort();
    return 0;
}

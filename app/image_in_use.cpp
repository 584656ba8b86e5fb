/*
 * Describes the firmware banks in use, building the record at the first request and keeping it for
 * later ones. A change of banks stores the new source and digests and drops the record, so the
 * next request reads the banks again.
 */
#include "app/image_in_use.h"

#include <openssl/evp.h>

#include <cstdio>
#include <optional>

#include "image/image.h"
#include "image/release.h"

namespace app {

namespace {

// The banks in use: the built-in ones, or a release file's (--image).
ImageInUse image_from_banks(const std::string& source, const ReleaseDigests& digests) {
    ImageInUse image;
    image.source = source;
    image.release = digests;
    for (int bank = 1; bank <= 8; ++bank) {
        const unsigned char* payload = cdrw::payload_start(bank);
        // Bank order matters: the payloads are joined from 1 to 8, and the digest below is taken
        // over that sequence.
        image.firmware.insert(image.firmware.end(), payload, payload + cdrw::kBankSize);
    }
    // The pattern as the program's prompt prints it: characters 0, 1 and 3
    // of a fitting revision, any character 2.
    image.revision_pattern = cdrw::release::revision_pattern({cdrw::image_bank(1), cdrw::release::kPrefixSize});
    image.sha256 = sha256_hex(image.firmware);
    return image;
}

std::string source_in_use = "built-in";
ReleaseDigests digests_in_use;

std::optional<ImageInUse>& cached_image() {
    static std::optional<ImageInUse> image;
    return image;
}

}  // namespace

const ImageInUse& image_in_use() {
    if (!cached_image()) cached_image() = image_from_banks(source_in_use, digests_in_use);
    return *cached_image();
}

void image_banks_changed(const std::string& source, const ReleaseDigests& digests) {
    source_in_use = source;
    digests_in_use = digests;
    // This ends the life of the object image_in_use() returned earlier, so a reference must not be
    // kept across the call. The new banks have to be in place before the next request.
    cached_image().reset();
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty string, not an error.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

}  // namespace app

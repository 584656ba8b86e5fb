/*
 * Hashes the bytes in one OpenSSL call and spells the digest as text, the high half of each byte
 * first; a failed call throws, so no partial text is returned.
 */
#include "app/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace app {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

}  // namespace app

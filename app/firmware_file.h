// The firmware files the host is given: a release file with --image (as
// tools/fwpack --release writes one), checked with the packer's own rules and
// put in place of the built-in banks (image_in_use() then names it); the
// packed firmware of --firmware, which the report compares each flash with;
// and the firmware or release file --verify compares a drive's flash with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Reads and checks a release file and puts its banks in place of the
// built-in ones for every later run. `published_sha256` (lower-case hex, or
// empty) is the SHA-256 of the whole file published with the release
// (--image-sha256); it is checked first, and it alone lets in an older file
// without a digest field. False with one line naming the file and the
// failed check.
bool use_image_file(const std::string& path, const std::string& published_sha256, std::string& error);

// Reads the packed firmware for --firmware: a regular file of exactly one
// firmware (262144 bytes). False with one line naming the file and what is
// wrong with it.
bool read_firmware_file(const std::string& path, std::vector<std::uint8_t>& firmware, std::string& error);

// Reads what --verify compares a flash with: a firmware file (262144 bytes)
// or a release file, checked as --image checks one, of which its firmware.
// False with one line naming the file and what is wrong with it.
bool read_verify_file(const std::string& path, std::vector<std::uint8_t>& firmware, std::string& error);

}  // namespace app

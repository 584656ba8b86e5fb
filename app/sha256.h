// SHA-256 of a byte string, as 64 lower-case hex digits.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace app {

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace app

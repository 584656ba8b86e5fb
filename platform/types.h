// The integer types the updater is written in.
#pragma once

#include <cstdint>

namespace cdrw {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;

}  // namespace cdrw

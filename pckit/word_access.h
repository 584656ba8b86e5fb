// A 16-bit port access that no 16-bit device takes: the bus splits it into
// two byte cycles, the low byte at the port and the high byte at the next.
#pragma once

#include <cstdint>

namespace pckit {

template <class ReadByte>
std::uint16_t read_word_as_bytes(std::uint16_t port, ReadByte read_byte) {
    std::uint8_t low = read_byte(port);
    std::uint8_t high = read_byte(static_cast<std::uint16_t>(port + 1));
    return static_cast<std::uint16_t>(low | high << 8);
}

template <class WriteByte>
void write_word_as_bytes(std::uint16_t port, std::uint16_t value, WriteByte write_byte) {
    write_byte(port, static_cast<std::uint8_t>(value));
    write_byte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

}  // namespace pckit

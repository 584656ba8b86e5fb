// A record of bus traffic, and its decoding into register names and meanings.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct BusAccess {
    std::uint64_t time_ns;
    std::uint16_t port;
    std::uint16_t value;
    bool write;
    bool word;
};

// The register a port is on the simulated PC, e.g. "IDE1 Status".
std::string register_name(std::uint16_t port, bool write);
// What a value written or read means there, e.g. "PACKET" or "BSY DRQ";
// empty when there is nothing to say.
std::string meaning(const BusAccess& access);
// One trace line: time, direction, port, register, value, meaning.
std::string describe(const BusAccess& access);

}  // namespace sim

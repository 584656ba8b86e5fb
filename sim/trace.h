// A record of bus traffic, and its decoding into register names and meanings.
#pragma once

#include <cstddef>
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

// Room for the longest trace line and its newline.
constexpr std::size_t kTraceLineMax = 192;
// The same line as describe() followed by '\n', written into the caller's
// buffer without allocating (a full trace has tens of millions of lines).
// Returns the number of chars written.
std::size_t describe_line(const BusAccess& access, char (&line)[kTraceLineMax]);

}  // namespace sim

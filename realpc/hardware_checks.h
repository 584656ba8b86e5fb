// The checks that stand between `--hardware` and the real IDE ports. Each
// refusal is one line that says why and what to do about it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "realpc/channel_map.h"
#include "platform/types.h"

namespace realpc {

using cdrw::WORD;

// The ports the updater uses on a real PC: the command blocks of both legacy
// IDE channels and their alternate status registers. Nothing else is ever
// opened for port I/O.
struct PortRange {
    WORD first;
    WORD last;
};
inline constexpr PortRange kIdePortRanges[4] = {{0x1F0, 0x1F7}, {0x170, 0x177}, {0x3F6, 0x3F6}, {0x376, 0x376}};

bool is_ide_port(WORD port);

// One line of /proc/ioports that claims some of the IDE ports for a driver.
struct PortClaim {
    WORD first;
    WORD last;
    std::string holder;
};

// The claims in the text of /proc/ioports that overlap the IDE ports. The
// resources of a PCI bus or a PCI device ("PCI Bus 0000:00",
// "0000:00:01.1") only say where the ports live; a driver that uses them
// requests them again under its own name, one level deeper.
std::vector<PortClaim> ide_port_claims(std::string_view ioports);
// The same for the ports a channel map reaches.
std::vector<PortClaim> ide_port_claims(std::string_view ioports, const ChannelMap& map);

// Whether the text shows every range as 0000-0000, as the kernel does for a
// reader without the right to see addresses.
bool ioports_addresses_hidden(std::string_view ioports);

// The refusal for a non-empty list of claims: the drivers, the ports, and
// how to free them.
std::string port_claims_refusal(const std::vector<PortClaim>& claims);

// The refusal for the text of /proc/ioports, or "" when it leaves the IDE
// ports free.
std::string ioports_refusal(std::string_view ioports, const ChannelMap& map = ChannelMap{});

// Every check in order: Linux on x86, permission for port I/O on exactly the
// IDE ports the map reaches (which this grants: ioperm below 0x400, iopl(3)
// for ports above, which ioperm cannot reach), and no kernel driver on them.
// Returns "" when the real PC may be used, else the refusal.
std::string hardware_refusal(const ChannelMap& map = ChannelMap{});

}  // namespace realpc

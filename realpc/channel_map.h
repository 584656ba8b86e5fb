// Where the program's two IDE channels are on a real PC. The program always
// addresses channel 1 at 0x1F0 (Alternate Status 0x3F6) and channel 2 at
// 0x170 (0x376); a PC may have its drives on other ports: a PCI controller
// in native mode, an add-in card, the IDE port of a sound card. The map
// moves each channel's eight command-block ports and its Alternate Status
// (Device Control) port to where they are.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realpc/port_bus.h"
#include "platform/types.h"

namespace realpc {

struct ChannelPorts {
    WORD base = 0;     // the eight command-block registers from here
    WORD control = 0;  // Alternate Status when read, Device Control when written
};

struct ChannelMap {
    std::array<ChannelPorts, 2> channels{ChannelPorts{0x1F0, 0x3F6}, ChannelPorts{0x170, 0x376}};

    bool is_legacy() const;
    // The program's port at the PC's port; a port outside both channels stays as it is.
    WORD map(WORD port) const;
};

// The port ranges the map reaches: per channel the command block and the control port.
struct MappedRange {
    WORD first;
    WORD last;
};
std::vector<MappedRange> mapped_ranges(const ChannelMap& map);

// "1=0x1e8,0x3ee" as --channel takes it: the channel (1 or 2), a base port
// on an 8-port boundary and a control port, hex with 0x or decimal. False
// with the problem in `error`.
bool parse_channel_option(std::string_view text, ChannelMap& map, std::string& error);

// "0x1e8,0x3ee"
std::string channel_ports_text(const ChannelPorts& ports);

// Between the real PC and the port instructions: moves the program's ports
// to the mapped ones.
class MappedPortBus final : public PortBus {
public:
    MappedPortBus(PortBus& ports, const ChannelMap& map) : ports_(ports), map_(map) {}
    BYTE inb(WORD port) override { return ports_.inb(map_.map(port)); }
    void outb(WORD port, BYTE value) override { ports_.outb(map_.map(port), value); }
    WORD inw(WORD port) override { return ports_.inw(map_.map(port)); }
    void outw(WORD port, WORD value) override { ports_.outw(map_.map(port), value); }

private:
    PortBus& ports_;
    ChannelMap map_;
};

}  // namespace realpc

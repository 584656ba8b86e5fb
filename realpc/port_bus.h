// Where the real PC's port accesses go: the CPU's in/out instructions, or a
// stand-in for them (a recorder; in the tests, the simulated PC's drives).
#pragma once

#include "platform/types.h"

namespace realpc {

using cdrw::BYTE;
using cdrw::WORD;

class PortBus {
public:
    virtual ~PortBus() = default;
    virtual BYTE inb(WORD port) = 0;
    virtual void outb(WORD port, BYTE value) = 0;
    virtual WORD inw(WORD port) = 0;
    virtual void outw(WORD port, WORD value) = 0;
};

// The CPU's port instructions. Only to be used once hardware_refusal() has
// granted the IDE ports; on a build for another system every read gives
// 0xFF and writes go nowhere.
PortBus& cpu_port_bus();

}  // namespace realpc

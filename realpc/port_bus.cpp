/*
 * Performs port accesses with the CPU's own instructions, or on other builds imitates an empty
 * bus.
 */
#include "realpc/port_bus.h"

#include "realpc/port_instructions.h"

namespace realpc {

namespace {

class CpuPortBus final : public PortBus {
public:
#if CDRW_REAL_PC
    BYTE inb(WORD port) override { return ::inb(port); }
    // The system's outb and outw take the value first; the leading :: keeps the call from reaching
    // this method again.
    void outb(WORD port, BYTE value) override { ::outb(value, port); }
    WORD inw(WORD port) override { return ::inw(port); }
    void outw(WORD port, WORD value) override { ::outw(value, port); }
#else
    BYTE inb(WORD) override { return 0xFF; }
    void outb(WORD, BYTE) override {}
    WORD inw(WORD) override { return 0xFFFF; }
    void outw(WORD, WORD) override {}
#endif
};

}  // namespace

PortBus& cpu_port_bus() {
    static CpuPortBus bus;
    return bus;
}

}  // namespace realpc

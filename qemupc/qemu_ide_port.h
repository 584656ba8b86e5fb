// One IDE position of the simulated PC whose registers are QEMU's.
//
// The simulated channel keeps choosing the addressed position from the
// drive/head writes, as it does for its own devices; with one of these on
// both positions of a channel every access reaches QEMU exactly once, at the
// channel's own ports, and QEMU's controller does the rest (an empty
// position, a floating bus). The interrupt request is QEMU's line for the
// channel.
#pragma once

#include <cstdint>

#include "qemupc/qtest_link.h"
#include "sim/ide_device.h"

namespace qemupc {

class QemuIdePort final : public sim::IdeDevice {
public:
    QemuIdePort(QtestLink& link, std::uint16_t base, std::uint16_t control, const bool& line)
        : link_(link), base_(base), control_(control), line_(line) {}

    std::uint8_t read_register(int reg) override { return link_.inb(port(reg)); }
    // Registers 1 to 6 and device control reach both positions of a channel;
    // only the addressed one passes them on, so QEMU sees each write once.
    void write_register(int reg, std::uint8_t value, bool selected) override {
        if (selected) link_.outb(port(reg), value);
    }
    std::uint16_t read_data() override { return link_.inw(base_); }
    void write_data(std::uint16_t value) override { link_.outw(base_, value); }
    bool interrupt_pending() const override { return line_; }

    // QEMU moved the channel's interrupt line.
    void line_changed() { irq_changed(); }

private:
    std::uint16_t port(int reg) const {
        return reg == sim::ide::kControl ? control_ : static_cast<std::uint16_t>(base_ + reg);
    }

    QtestLink& link_;
    std::uint16_t base_;
    std::uint16_t control_;
    const bool& line_;
};

}  // namespace qemupc

// One IDE position of the simulated PC whose registers are QEMU's.
//
// The simulated channel keeps choosing the addressed position from the
// drive/head writes, as it does for its own devices; with one of these on
// both positions of a channel every access reaches QEMU's channel exactly
// once, at the channel's own ports, and QEMU's controller does the rest (an
// empty position, a floating bus). The interrupt request is QEMU's line for
// the channel.
#pragma once

#include <cstdint>

#include "qemupc/qemu_channel.h"
#include "sim/ide_device.h"

namespace qemupc {

class QemuIdePort final : public sim::IdeDevice {
public:
    explicit QemuIdePort(QemuChannel& channel) : channel_(channel) {}

    std::uint8_t read_register(int reg) override { return channel_.read(reg); }
    // Registers 1 to 6 and device control reach both positions of a channel;
    // only the addressed one passes them on, so QEMU sees each write once.
    void write_register(int reg, std::uint8_t value, bool selected) override {
        if (selected) channel_.write(reg, value);
    }
    std::uint16_t read_data() override { return channel_.read_data(); }
    void write_data(std::uint16_t value) override { channel_.write_data(value); }
    bool interrupt_pending() const override { return channel_.line(); }

    // QEMU moved the channel's interrupt line.
    void line_changed() { irq_changed(); }

private:
    QemuChannel& channel_;
};

}  // namespace qemupc

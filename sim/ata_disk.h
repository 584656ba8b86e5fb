// An ATA hard disk as the discovery meets it: it knows none of the packet
// commands, so DEVICE RESET and every other command end aborted, and it never
// shows the packet-device signature.
#pragma once

#include <cstdint>

#include "sim/ide_device.h"

namespace sim {

class AtaDisk final : public IdeDevice {
public:
    std::uint8_t read_register(int reg) override;
    void write_register(int reg, std::uint8_t value, bool selected) override;
    std::uint16_t read_data() override { return 0x0000; }
    void write_data(std::uint16_t) override {}
    bool interrupt_pending() const override { return irq_pending_; }

    std::uint64_t interrupt_requests() const { return interrupt_requests_; }

private:
    // The task file as after power-on: the ATA signature, cylinders 0.
    std::uint8_t features_ = 0;
    std::uint8_t error_ = 0x01;
    std::uint8_t sector_count_ = 0x01;
    std::uint8_t sector_number_ = 0x01;
    std::uint8_t cylinder_low_ = 0x00;
    std::uint8_t cylinder_high_ = 0x00;
    std::uint8_t drive_head_ = 0;
    std::uint8_t status_ = 0x50;
    bool irq_pending_ = false;
    std::uint64_t interrupt_requests_ = 0;
};

}  // namespace sim

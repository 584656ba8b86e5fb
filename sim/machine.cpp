#include "sim/machine.h"

#include "pckit/word_access.h"
#include "sim/devices.h"

namespace sim {

Machine::Machine() {
    for (auto& channel : channels_) {
        int irq = channel.irq();
        channel.set_irq_sink([this, irq](bool level) { pics().set_irq(irq, level); });
    }
}

Machine::Machine(const MachineConfig& config) : Machine() {
    clock_.set_cycle_ns(config.port_cycle_ns);
    for (const DriveConfig& drive : config.drives) attach(drive.position, make_ide_device(drive, clock_));
}

Machine::~Machine() {
    // Devices hold timers of this clock: take them down first.
    for (auto& channel : channels_) channel.detach_all();
}

void Machine::attach(int position, std::unique_ptr<IdeDevice> device) {
    channel(position / 2).attach(position % 2, std::move(device));
}

std::uint8_t Machine::bus_read(std::uint16_t port) {
    if (const unsigned reg = port - 0x1F0u; reg < 8) return channels_[0].read(static_cast<int>(reg));
    if (const unsigned reg = port - 0x170u; reg < 8) return channels_[1].read(static_cast<int>(reg));
    switch (port) {
    case 0x3F6: return channels_[0].read(ide::kControl);
    case 0x376: return channels_[1].read(ide::kControl);
    case pckit::kMasterCommandPort:
    case pckit::kMasterDataPort:
    case pckit::kSlaveCommandPort:
    case pckit::kSlaveDataPort: return pics().read(port);
    default: return 0xFF;  // nothing decodes the port: the bus floats
    }
}

void Machine::bus_write(std::uint16_t port, std::uint8_t value) {
    if (const unsigned reg = port - 0x1F0u; reg < 8) return channels_[0].write(static_cast<int>(reg), value);
    if (const unsigned reg = port - 0x170u; reg < 8) return channels_[1].write(static_cast<int>(reg), value);
    switch (port) {
    case 0x3F6: channels_[0].write(ide::kControl, value); return;
    case 0x376: channels_[1].write(ide::kControl, value); return;
    case pckit::kMasterCommandPort:
    case pckit::kMasterDataPort:
    case pckit::kSlaveCommandPort:
    case pckit::kSlaveDataPort: pics().write(port, value); return;
    default: return;
    }
}

// With the trace off, nothing but the machine itself is needed once the
// device has taken the access; the traced accesses go their own way.
std::uint8_t Machine::inb(std::uint16_t port) {
    clock_.cycle();
    std::uint8_t value;
    if (trace_) [[unlikely]] {
        value = traced_inb(port);
    } else {
        ++port_accesses_;
        value = bus_read(port);
    }
    deliver_interrupts();
    return value;
}

void Machine::outb(std::uint16_t port, std::uint8_t value) {
    clock_.cycle();
    if (trace_) [[unlikely]] {
        traced_outb(port, value);
    } else {
        ++port_accesses_;
        bus_write(port, value);
    }
    deliver_interrupts();
}

std::uint8_t Machine::traced_inb(std::uint16_t port) {
    std::uint8_t value = bus_read(port);
    record(port, value, false, false);
    return value;
}

void Machine::traced_outb(std::uint16_t port, std::uint8_t value) {
    bus_write(port, value);
    record(port, value, true, false);
}

std::uint16_t Machine::inw(std::uint16_t port) {
    clock_.cycle();
    std::uint16_t value;
    if (port == 0x1F0) value = channels_[0].read_data();
    else if (port == 0x170) value = channels_[1].read_data();
    else value = pckit::read_word_as_bytes(port, [this](std::uint16_t at) { return bus_read(at); });
    record(port, value, false, true);
    deliver_interrupts();
    return value;
}

void Machine::outw(std::uint16_t port, std::uint16_t value) {
    clock_.cycle();
    if (port == 0x1F0) channels_[0].write_data(value);
    else if (port == 0x170) channels_[1].write_data(value);
    else pckit::write_word_as_bytes(port, value, [this](std::uint16_t at, std::uint8_t byte) { bus_write(at, byte); });
    record(port, value, true, true);
    deliver_interrupts();
}

}  // namespace sim

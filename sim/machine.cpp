#include "sim/machine.h"

#include "sim/devices.h"

namespace sim {

Machine* Machine::active_ = nullptr;

namespace {

// BIOS interrupt handlers. A hardware interrupt the BIOS does not serve just
// ends; the fixed-disk handlers (IRQ 14 and 15) also set the disk interrupt
// flag at 0040:008E, as the AT BIOS does.
void bios_master_irq() { Machine::active()->outb(0x20, 0x20); }

void bios_slave_irq() {
    Machine::active()->outb(0xA0, 0x20);
    Machine::active()->outb(0x20, 0x20);
}

void bios_disk_irq() {
    Machine* pc = Machine::active();
    pc->poke_bios_data(Machine::kDiskInterruptFlag, 0xFF);
    pc->outb(0xA0, 0x20);
    pc->outb(0x20, 0x20);
}

}  // namespace

Machine::Machine() {
    channels_[0] = std::make_unique<IdeChannel>(0x1F0, 0x3F6, 14);
    channels_[1] = std::make_unique<IdeChannel>(0x170, 0x376, 15);
    for (auto& channel : channels_) {
        int irq = channel->irq();
        channel->set_irq_sink([this, irq](bool level) { pics_.set_irq(irq, level); });
    }
    install_bios();
    activate();
}

Machine::Machine(const MachineConfig& config) : Machine() {
    clock_.set_cycle_ns(config.port_cycle_ns);
    for (const DriveConfig& drive : config.drives) attach(drive.position, make_ide_device(drive, clock_));
}

Machine::~Machine() {
    // Devices hold timers of this clock: take them down first.
    for (auto& channel : channels_) channel.reset();
    if (active_ == this) active_ = nullptr;
}

void Machine::attach(int position, std::unique_ptr<IdeDevice> device) {
    channel(position / 2).attach(position % 2, std::move(device));
}

void Machine::install_bios() {
    for (int irq = 0; irq < 8; ++irq) vectors_[static_cast<std::size_t>(0x08 + irq)] = bios_master_irq;
    for (int irq = 8; irq < 16; ++irq) vectors_[static_cast<std::size_t>(0x70 + irq - 8)] = bios_slave_irq;
    vectors_[0x76] = bios_disk_irq;
    vectors_[0x77] = bios_disk_irq;
}

std::uint8_t Machine::bus_read(std::uint16_t port) {
    switch (port & 0xFFF8) {
    case 0x1F0: return channels_[0]->read(port & 7);
    case 0x170: return channels_[1]->read(port & 7);
    default: break;
    }
    switch (port) {
    case 0x3F6: return channels_[0]->read(ide::kControl);
    case 0x376: return channels_[1]->read(ide::kControl);
    case 0x20:
    case 0x21:
    case 0xA0:
    case 0xA1: return pics_.read(port);
    default: return 0xFF;  // nothing decodes the port: the bus floats
    }
}

void Machine::bus_write(std::uint16_t port, std::uint8_t value) {
    switch (port & 0xFFF8) {
    case 0x1F0: channels_[0]->write(port & 7, value); return;
    case 0x170: channels_[1]->write(port & 7, value); return;
    default: break;
    }
    switch (port) {
    case 0x3F6: channels_[0]->write(ide::kControl, value); return;
    case 0x376: channels_[1]->write(ide::kControl, value); return;
    case 0x20:
    case 0x21:
    case 0xA0:
    case 0xA1: pics_.write(port, value); return;
    default: return;
    }
}

std::uint8_t Machine::inb(std::uint16_t port) {
    clock_.cycle();
    std::uint8_t value = bus_read(port);
    record(port, value, false, false);
    deliver_interrupts();
    return value;
}

void Machine::outb(std::uint16_t port, std::uint8_t value) {
    clock_.cycle();
    bus_write(port, value);
    record(port, value, true, false);
    deliver_interrupts();
}

std::uint16_t Machine::inw(std::uint16_t port) {
    clock_.cycle();
    std::uint16_t value;
    if (port == 0x1F0) value = channels_[0]->read_data();
    else if (port == 0x170) value = channels_[1]->read_data();
    else value = static_cast<std::uint16_t>(bus_read(port) | (bus_read(static_cast<std::uint16_t>(port + 1)) << 8));
    record(port, value, false, true);
    deliver_interrupts();
    return value;
}

void Machine::outw(std::uint16_t port, std::uint16_t value) {
    clock_.cycle();
    if (port == 0x1F0) channels_[0]->write_data(value);
    else if (port == 0x170) channels_[1]->write_data(value);
    else {
        bus_write(port, static_cast<std::uint8_t>(value));
        bus_write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    }
    record(port, value, true, true);
    deliver_interrupts();
}

void Machine::delay_ms(unsigned ms) {
    clock_.advance(static_cast<std::uint64_t>(ms) * kNsPerMs);
    deliver_interrupts();
}

// The calls below read memory or the BIOS rather than a port, but each takes
// CPU time: one bus cycle, so that a loop that polls only them still moves.
std::uint32_t Machine::bios_ticks() {
    clock_.cycle();
    deliver_interrupts();
    return clock_.bios_ticks();
}

bool Machine::key_waiting() {
    clock_.cycle();
    deliver_interrupts();
    return keyboard_.key_waiting();
}

int Machine::read_key() { return keyboard_.read_key(); }

bool Machine::read_line(std::string& line) {
    return keyboard_.read_line(line, [this](std::string_view echo) { screen_.write(echo); });
}

std::uint8_t Machine::peek_bios_data(std::uint16_t offset) {
    clock_.cycle();
    deliver_interrupts();
    return bios_data_[offset & 0xFF];
}

void Machine::poke_bios_data(std::uint16_t offset, std::uint8_t value) {
    clock_.cycle();
    bios_data_[offset & 0xFF] = value;
}

void Machine::run_interrupts() {
    Machine* previous = active_;
    active_ = this;
    while (pics_.request_pending()) {
        std::uint8_t number = pics_.acknowledge();
        cdrw::InterruptHandler handler = vectors_[number];
        in_interrupt_ = true;  // the CPU clears IF on the way in; IRET sets it again
        if (handler) handler();
        in_interrupt_ = false;
    }
    active_ = previous;
}

}  // namespace sim

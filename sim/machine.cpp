#include "sim/machine.h"

#include <array>
#include <utility>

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

std::uint8_t Machine::inb(std::uint16_t port) {
    // The clock is watched while the trace is on: one test covers both.
    if (!clock_.cycle_within_limit()) [[unlikely]] return inb_general(port, false);
    ++port_accesses_;
    if (const unsigned reg = port - 0x1F0u; reg < 8) return read_channel<0>(reg);
    if (const unsigned reg = port - 0x170u; reg < 8) return read_channel<1>(reg);
    return inb_general(port, true);
}

void Machine::outb(std::uint16_t port, std::uint8_t value) {
    if (!clock_.cycle_within_limit()) [[unlikely]] return outb_general(port, value, false);
    ++port_accesses_;
    if (const unsigned reg = port - 0x1F0u; reg < 8) return write_channel<0>(reg, port, value);
    if (const unsigned reg = port - 0x170u; reg < 8) return write_channel<1>(reg, port, value);
    outb_general(port, value, true);
}

// The register's function is taken from a table and jumped to straight
// from the port entry: one indirect jump per access, no jump table in between.
template <int Channel>
std::uint8_t Machine::read_channel(unsigned reg) {
    static constexpr auto kReads = []<int... Reg>(std::integer_sequence<int, Reg...>) {
        return std::array<std::uint8_t (*)(Machine&), 8>{&Machine::read_ide<Channel, Reg>...};
    }(std::make_integer_sequence<int, 8>{});
    // The programs' polls read Status far more than any other register.
    if (reg == ide::kStatus) return read_ide<Channel, ide::kStatus>(*this);
    return kReads[reg](*this);
}

template <int Channel>
void Machine::write_channel(unsigned reg, std::uint16_t port, std::uint8_t value) {
    static constexpr auto kWrites = []<int... Reg>(std::integer_sequence<int, Reg...>) {
        return std::array<void (*)(Machine&, std::uint16_t, std::uint8_t), 8>{&Machine::write_ide<Channel, Reg>...};
    }(std::make_integer_sequence<int, 8>{});
    // Sector Count carries every window step, half the writes of an
    // upgrade: a compare sends it on without the table's indirect jump.
    if (reg == ide::kSectorCount) return write_ide<Channel, ide::kSectorCount>(*this, port, value);
    return kWrites[reg](*this, port, value);
}

// Register numbers 0 to 7 are the offsets of the command block's ports.
// A quiet access (see IdeChannel::quiet_write) ends with the channel's
// call, so that it saves no registers; the rest go to the general functions
// below, which look at the interrupt requests after the channel's call.
template <int Channel, int Reg>
std::uint8_t Machine::read_ide(Machine& pc) {
    IdeChannel& channel = pc.channels_[Channel];
    if (!channel.template quiet_read<Reg>()) [[unlikely]] return read_ide_general<Channel, Reg>(pc);
    const std::uint8_t value = channel.template read_register<Reg, true>();
    if (pc.pics().request_pending()) [[unlikely]] return deliver_pending(pc, value);
    return value;
}

template <int Channel, int Reg>
void Machine::write_ide(Machine& pc, std::uint16_t, std::uint8_t value) {
    IdeChannel& channel = pc.channels_[Channel];
    // Nothing a quiet write does changes a request, so the request is read
    // before the write: read after it, it would wait on stores it has
    // nothing to do with.
    if (!channel.template quiet_write<Reg>(value) || pc.pics().request_pending()) [[unlikely]]
        return write_ide_general<Channel, Reg>(pc, value);
    return channel.template write_register<Reg, true>(value);
}

template <int Channel, int Reg>
std::uint8_t Machine::read_ide_general(Machine& pc) {
    std::uint8_t value = pc.channels_[Channel].template read_register<Reg>();
    pc.deliver_interrupts();
    return value;
}

template <int Channel, int Reg>
void Machine::write_ide_general(Machine& pc, std::uint8_t value) {
    pc.channels_[Channel].template write_register<Reg>(value);
    pc.deliver_interrupts();
}

// `counted`: the port entry has moved time on with nothing due and counted
// the access, which is on a port beside the IDE registers. Otherwise
// something may be due first, and the trace may be on.
std::uint8_t Machine::inb_general(std::uint16_t port, bool counted) {
    if (!counted) clock_.catch_up();
    std::uint8_t value = bus_read(port);
    if (!counted) record(port, value, false, false);
    deliver_interrupts();
    return value;
}

void Machine::outb_general(std::uint16_t port, std::uint8_t value, bool counted) {
    if (!counted) clock_.catch_up();
    bus_write(port, value);
    if (!counted) record(port, value, true, false);
    deliver_interrupts();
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

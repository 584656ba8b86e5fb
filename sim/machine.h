// The simulated PC: the kit's PC parts (interrupt controllers, BIOS, screen,
// line input) with a bus, keyboard, heap and the two IDE channels, all on
// virtual time. It implements the PC interface the program runs on and knows
// nothing of the program itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "pckit/kit_pc.h"
#include "sim/clock.h"
#include "sim/heap.h"
#include "sim/ide_channel.h"
#include "sim/keyboard.h"
#include "sim/machine_config.h"
#include "sim/trace.h"

namespace sim {

class Machine final : public pckit::KitPc {
public:
    Machine();  // a PC with two empty IDE channels
    explicit Machine(const MachineConfig& config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock& clock() { return clock_; }
    Keyboard& keyboard() { return keyboard_; }
    Heap& heap() { return heap_; }
    IdeChannel& channel(int index) { return channels_[static_cast<std::size_t>(index)]; }
    // position 0 to 3, as in a machine file
    IdeDevice* device(int position) { return channel(position / 2).device(position % 2); }
    void attach(int position, std::unique_ptr<IdeDevice> device);

    void set_trace(std::function<void(const BusAccess&)> trace) {
        trace_ = std::move(trace);
        clock_.set_watched(static_cast<bool>(trace_));
    }
    std::uint64_t port_accesses() const { return port_accesses_; }

    // cdrw::Pc: where ports, time and keys come from
    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t inw(std::uint16_t port) override;
    void outw(std::uint16_t port, std::uint16_t value) override;
    void delay_ms(unsigned ms) override {
        clock_.advance(static_cast<std::uint64_t>(ms) * kNsPerMs);
        deliver_interrupts();
    }
    // The calls below read memory or the BIOS rather than a port, but each
    // takes CPU time: one bus cycle, so that a loop that polls only them
    // still moves.
    // The program's wait loops poll these two between port accesses: the
    // case with nothing due, no interrupt request and no new tick is one
    // test each; anything else takes the general path.
    std::uint32_t bios_ticks() override {
        if (clock_.cycle_within_limit() && !pics().request_pending() && clock_.ticks_current()) [[likely]]
            return clock_.current_ticks();
        return bios_ticks_general();
    }
    bool key_waiting() override {
        if (clock_.cycle_within_limit() && !pics().request_pending()) [[likely]]
            return keyboard_.key_waiting();
        return key_waiting_general();
    }
    int read_key() override { return keyboard_.read_key(); }
    std::uint8_t peek_bios_data(std::uint16_t offset) override {
        clock_.cycle();
        deliver_interrupts();
        return bios_data(offset);
    }
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override {
        clock_.cycle();
        bios().set_data(offset, value);
    }
    void* allocate(std::size_t bytes) override { return heap_.allocate(bytes); }
    void release(void* block) override { heap_.release(block); }

private:
    std::uint8_t bus_read(std::uint16_t port);
    void bus_write(std::uint16_t port, std::uint8_t value);
    // A byte access jumps from the port entry to a function of its IDE
    // register's own, which ends the access, so that each access saves only
    // the registers its own register's path needs. Everything else (time
    // due, the trace, other ports) takes the general path.
    template <int Channel>
    std::uint8_t read_channel(unsigned reg);
    // The writes take the port along, unused, so that the value stays in
    // the register it came in.
    template <int Channel>
    void write_channel(unsigned reg, std::uint16_t port, std::uint8_t value);
    template <int Channel, int Reg>
    [[gnu::noinline]] static std::uint8_t read_ide(Machine& pc);
    template <int Channel, int Reg>
    [[gnu::noinline]] static void write_ide(Machine& pc, std::uint16_t port, std::uint8_t value);
    // The accesses that are not quiet.
    template <int Channel, int Reg>
    [[gnu::noinline]] static std::uint8_t read_ide_general(Machine& pc);
    template <int Channel, int Reg>
    [[gnu::noinline]] static void write_ide_general(Machine& pc, std::uint8_t value);
    // The rest of a quiet read with an interrupt request up.
    [[gnu::noinline]] static std::uint8_t deliver_pending(Machine& pc, std::uint8_t value) {
        pc.deliver_interrupts();
        return value;
    }
    // The rest of a poll whose clock has moved on: what is due, then the interrupts.
    [[gnu::noinline]] std::uint32_t bios_ticks_general() {
        clock_.catch_up();
        deliver_interrupts();
        return clock_.bios_ticks();
    }
    [[gnu::noinline]] bool key_waiting_general() {
        clock_.catch_up();
        deliver_interrupts();
        return keyboard_.key_waiting();
    }
    [[gnu::noinline]] std::uint8_t inb_general(std::uint16_t port, bool counted);
    [[gnu::noinline]] void outb_general(std::uint16_t port, std::uint8_t value, bool counted);
    void record(std::uint16_t port, std::uint16_t value, bool write, bool word) {
        ++port_accesses_;
        if (trace_) trace_(BusAccess{clock_.now(), port, value, write, word});
    }

    Clock clock_;
    std::uint64_t port_accesses_ = 0;  // beside the clock: both move on every access
    Keyboard keyboard_;
    Heap heap_;
    std::array<IdeChannel, 2> channels_{IdeChannel(0x1F0, 0x3F6, 14), IdeChannel(0x170, 0x376, 15)};
    std::function<void(const BusAccess&)> trace_;
};

}  // namespace sim

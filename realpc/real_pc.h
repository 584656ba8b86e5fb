// The PC the program runs on when it is a real one: Linux on x86, the IDE
// ports reached with the CPU's port instructions.
//
// The interrupt controllers belong to the kernel, so this PC is built from
// the kit's own: vectors, both mask registers, in-service bookkeeping and
// EOIs, and the BIOS byte 0040:008E behave towards the program as on the
// simulated PC. Ports 0x20/0x21/0xA0/0xA1 never reach the hardware, nor
// does any port but the IDE ones; the drives' interrupts are worked out
// from their status (realpc/drive_interrupts.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pckit/kit_pc.h"
#include "realpc/drive_interrupts.h"
#include "realpc/port_bus.h"
#include "realpc/time_source.h"

namespace realpc {

class RealPc final : public pckit::KitPc {
public:
    // The masks DOS leaves, which the kit's controllers start from.
    static constexpr BYTE kBootMasterMask = pckit::InterruptControllers::kBootMasterMask;
    static constexpr BYTE kBootSlaveMask = pckit::InterruptControllers::kBootSlaveMask;

    // Keys come from `input_fd` and the console goes to `output_fd` (either
    // may be -1: no keys, no output). With `ansi` the screen is drawn with
    // ANSI sequences; without it the console stream is written as printed.
    // Time is the system's unless `time` says otherwise.
    RealPc(PortBus& ports, int input_fd, int output_fd, bool ansi, TimeSource& time = system_time());

    // Keys from `source` in place of `input_fd`: a line whenever the program
    // asks for a key and the last line is used up, as scripted keys are typed
    // on the simulated PC; false from it ends the input. An empty source
    // gives the keys back to `input_fd`.
    void set_line_source(std::function<bool(std::string&)> source) {
        line_source_ = std::move(source);
        typed_.clear();
    }

    // cdrw::Pc: where ports, time and keys come from
    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t inw(std::uint16_t port) override;
    void outw(std::uint16_t port, std::uint16_t value) override;
    void delay_ms(unsigned ms) override;
    std::uint32_t bios_ticks() override;
    bool key_waiting() override;
    int read_key() override;
    bool read_line(std::string& line) override;
    std::uint8_t peek_bios_data(std::uint16_t offset) override;
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override { bios().set_data(offset, value); }
    void* allocate(std::size_t bytes) override;
    void release(void* block) override;

private:
    // What the CPU does between two instructions: note the drives'
    // interrupts and run the handlers of those the controllers let through.
    void after_access();

    void write_out(std::string_view text) const;

    PortBus& ports_;
    TimeSource& time_;
    DriveInterrupts drives_;
    int input_fd_;
    int output_fd_;
    std::uint64_t start_us_;
    int pending_key_ = -1;
    bool input_ended_ = false;
    std::function<bool(std::string&)> line_source_;
    std::string typed_;  // what the program has not read yet of the source's last line
};

}  // namespace realpc

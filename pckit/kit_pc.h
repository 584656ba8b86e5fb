// A PC built from the kit: the parts that are the same on every PC the
// program runs on (the 8259 pair, the BIOS with its vectors and data area,
// the text screen and DOS line input), and the CPU's delivery of interrupts
// between two instructions.
//
// A PC is then one small class on top of this, which says only where ports,
// time and keys come from:
//   inb outb inw outw    the bus. The kit's controllers answer the ports of
//                        is_pic_port() through pics().read()/write(); a word
//                        access to a byte-wide device is two byte cycles
//                        (pckit/word_access.h). Each access ends with
//                        deliver_interrupts().
//   delay_ms bios_ticks  time; peek_bios_data and poke_bios_data add what the
//                        access costs and keep the bytes in bios().
//   key_waiting read_key keys; read_line is built on read_key.
//   allocate release     the far heap.
// A device's interrupt reaches the controllers as a level (pics().set_irq)
// or, where only the event is seen, as an edge (pics().pulse_irq).
// The simulated PC (sim/machine.h) and the real one (realpc/real_pc.h) are
// the two such classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pckit/bios.h"
#include "pckit/interrupt_controllers.h"
#include "pckit/text_screen.h"
#include "platform/pc.h"

namespace pckit {

class KitPc : public cdrw::Pc {
public:
    static constexpr std::uint16_t kDiskInterruptFlag = pckit::kDiskInterruptFlag;

    ~KitPc() override;
    KitPc(const KitPc&) = delete;
    KitPc& operator=(const KitPc&) = delete;

    // The PC whose BIOS code is running: its handlers are plain functions,
    // as on a PC. A new PC is the active one; running interrupts makes a PC
    // active for as long as they run.
    static KitPc* active() { return active_; }
    void activate() { active_ = this; }

    InterruptControllers& pics() { return pics_; }
    TextScreen& screen() { return screen_; }
    const TextScreen& screen() const { return screen_; }
    std::uint8_t bios_data(std::uint16_t offset) const { return bios_.data(offset); }
    cdrw::InterruptHandler vector(std::uint8_t number) const { return bios_.vector(number); }

    // cdrw::Pc, the same on every PC.
    cdrw::InterruptHandler get_vector(std::uint8_t vector) override { return bios_.vector(vector); }
    void set_vector(std::uint8_t vector, cdrw::InterruptHandler handler) override { bios_.set_vector(vector, handler); }
    bool read_line(std::string& line) override;
    void write_console(std::string_view text) override { screen_.write(text); }
    void clear_screen() override { screen_.clear(); }
    void move_cursor(int column, int row) override { screen_.move_cursor(column, row); }
    int cursor_column() override { return screen_.cursor_column(); }
    int cursor_row() override { return screen_.cursor_row(); }

    // Runs the handlers of pending interrupts, as the CPU would between two
    // instructions; not while a handler runs (the CPU clears IF on the way
    // in, IRET sets it again). Asked after every bus access, so the common
    // case, no request, is one inline test.
    void deliver_interrupts() {
        if (pics_.request_pending() && !in_interrupt_) run_interrupts();
    }

protected:
    KitPc() { activate(); }

    Bios& bios() { return bios_; }

private:
    void run_interrupts();

    static KitPc* active_;

    InterruptControllers pics_;
    Bios bios_;
    TextScreen screen_;
    bool in_interrupt_ = false;
};

}  // namespace pckit

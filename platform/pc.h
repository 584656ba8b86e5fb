// The machine the updater runs on, as the program sees it.
//
// Every service the program takes from DOS and the PC goes through this
// interface: port I/O, interrupt vectors, the BIOS data area, the tick clock,
// delays, keyboard, text console and heap. A PC implementation (the
// simulated PC, or a real one) provides it; the program reaches it only
// through the DOS-style calls of platform/dos.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cdrw {

// A real-mode interrupt handler. The handlers of this program, and the BIOS
// handlers a PC installs, are plain functions: whatever state they need is
// module state, as in a DOS program.
using InterruptHandler = void (*)();

class Pc {
public:
    virtual ~Pc() = default;

    // Port I/O. A word access is one 16-bit bus cycle, low byte first.
    virtual std::uint8_t inb(std::uint16_t port) = 0;
    virtual void outb(std::uint16_t port, std::uint8_t value) = 0;
    virtual std::uint16_t inw(std::uint16_t port) = 0;
    virtual void outw(std::uint16_t port, std::uint16_t value) = 0;

    // Time: a pause of at least `ms` milliseconds, and the BIOS tick count
    // (18.2 ticks a second) since the PC started.
    virtual void delay_ms(unsigned ms) = 0;
    virtual std::uint32_t bios_ticks() = 0;

    // Keyboard. read_key returns -1 at end of input. read_line is DOS line
    // input: it echoes what is typed and returns false at end of input.
    virtual bool key_waiting() = 0;
    virtual int read_key() = 0;
    virtual bool read_line(std::string& line) = 0;

    // Interrupt vectors, and the BIOS data area at segment 0x0040.
    virtual InterruptHandler get_vector(std::uint8_t vector) = 0;
    virtual void set_vector(std::uint8_t vector, InterruptHandler handler) = 0;
    virtual std::uint8_t peek_bios_data(std::uint16_t offset) = 0;
    virtual void poke_bios_data(std::uint16_t offset, std::uint8_t value) = 0;

    // Text console, 80x25, 1-based columns and rows.
    virtual void write_console(std::string_view text) = 0;
    virtual void clear_screen() = 0;
    virtual void move_cursor(int column, int row) = 0;
    virtual int cursor_column() = 0;
    virtual int cursor_row() = 0;

    // Far heap: null when memory is exhausted.
    virtual void* allocate(std::size_t bytes) = 0;
    virtual void release(void* block) = 0;
};

}  // namespace cdrw

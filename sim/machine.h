// The simulated PC: bus, interrupt controllers, BIOS, screen, keyboard, heap
// and the two IDE channels, all on virtual time. It implements the PC
// interface the program runs on and knows nothing of the program itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pc.h"
#include "sim/clock.h"
#include "sim/heap.h"
#include "sim/ide_channel.h"
#include "sim/keyboard.h"
#include "sim/machine_config.h"
#include "sim/pic.h"
#include "sim/screen.h"
#include "sim/trace.h"

namespace sim {

class Machine final : public cdrw::Pc {
public:
    // BIOS data area offset of the fixed-disk interrupt flag (0040:008E).
    static constexpr std::uint16_t kDiskInterruptFlag = 0x8E;

    Machine();  // a PC with two empty IDE channels
    explicit Machine(const MachineConfig& config);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The machine whose BIOS code is running (its interrupt handlers are
    // plain functions, as on a PC).
    static Machine* active() { return active_; }
    void activate() { active_ = this; }

    Clock& clock() { return clock_; }
    InterruptControllers& pics() { return pics_; }
    Screen& screen() { return screen_; }
    Keyboard& keyboard() { return keyboard_; }
    Heap& heap() { return heap_; }
    IdeChannel& channel(int index) { return *channels_[static_cast<std::size_t>(index)]; }
    // position 0 to 3, as in a machine file
    IdeDevice* device(int position) { return channel(position / 2).device(position % 2); }
    void attach(int position, std::unique_ptr<IdeDevice> device);

    void set_trace(std::function<void(const BusAccess&)> trace) { trace_ = std::move(trace); }
    std::uint64_t port_accesses() const { return port_accesses_; }
    std::uint8_t bios_data(std::uint16_t offset) const { return bios_data_[offset & 0xFF]; }
    cdrw::InterruptHandler vector(std::uint8_t number) const { return vectors_[number]; }

    // cdrw::Pc
    std::uint8_t inb(std::uint16_t port) override;
    void outb(std::uint16_t port, std::uint8_t value) override;
    std::uint16_t inw(std::uint16_t port) override;
    void outw(std::uint16_t port, std::uint16_t value) override;
    void delay_ms(unsigned ms) override;
    std::uint32_t bios_ticks() override;
    bool key_waiting() override;
    int read_key() override;
    bool read_line(std::string& line) override;
    cdrw::InterruptHandler get_vector(std::uint8_t vector) override { return vectors_[vector]; }
    void set_vector(std::uint8_t vector, cdrw::InterruptHandler handler) override { vectors_[vector] = handler; }
    std::uint8_t peek_bios_data(std::uint16_t offset) override;
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override;
    void write_console(std::string_view text) override { screen_.write(text); }
    void clear_screen() override { screen_.clear(); }
    void move_cursor(int column, int row) override { screen_.move_cursor(column, row); }
    int cursor_column() override { return screen_.cursor_column(); }
    int cursor_row() override { return screen_.cursor_row(); }
    void* allocate(std::size_t bytes) override { return heap_.allocate(bytes); }
    void release(void* block) override { heap_.release(block); }

    // Runs the handlers of pending interrupts, as the CPU would between two
    // instructions. Called after every bus access and pause.
    void deliver_interrupts() {
        if (!in_interrupt_ && pics_.request_pending()) run_interrupts();
    }

private:
    std::uint8_t bus_read(std::uint16_t port);
    void bus_write(std::uint16_t port, std::uint8_t value);
    void record(std::uint16_t port, std::uint16_t value, bool write, bool word) {
        ++port_accesses_;
        if (trace_) trace_(BusAccess{clock_.now(), port, value, write, word});
    }
    void run_interrupts();
    void install_bios();

    static Machine* active_;

    Clock clock_;
    InterruptControllers pics_;
    Screen screen_;
    Keyboard keyboard_;
    Heap heap_;
    std::array<std::unique_ptr<IdeChannel>, 2> channels_;
    std::array<cdrw::InterruptHandler, 256> vectors_{};
    std::array<std::uint8_t, 256> bios_data_{};
    std::function<void(const BusAccess&)> trace_;
    std::uint64_t port_accesses_ = 0;
    bool in_interrupt_ = false;
};

}  // namespace sim

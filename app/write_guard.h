// A guarded write: from the upgrade-mode entry until the drive has left
// upgrade mode again, an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) must
// not cut the flash write in half.
//
// GuardedPc stands between the program and its PC and watches the task-file
// commands for the entry and the leave. Inside that window the first
// interrupt prints one line (the drive is being written, stopping leaves it
// unusable, about how long it still takes) and the update goes on; three
// interrupts within a few seconds force the stop: the drive is taken out of
// upgrade mode first and Interrupted is thrown. Outside the window an
// interrupt ends the run at once: Interrupted at the next access, and a wait
// for a key is ended (standard input becomes /dev/null).
//
// The host catches Interrupted, writes what it was asked to write, restores
// the terminal and ends with the signal (end_with_signal).
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>

#include "platform/pc.h"

namespace app {

struct Interrupted {
    int signal = 0;
    std::string where;    // "before upgrade mode", "in upgrade mode", "after upgrade mode"
    bool forced = false;  // stopped inside the window: the drive must be flashed again
};

namespace detail {
// Interrupts the handler has counted.
extern std::atomic<int> interrupts;
// Set by the handler with each interrupt, and while a forced stop waits for
// its place: the guard has something to act on. The port accesses test
// only this, one load on the program's hot path.
extern std::atomic<bool> attention;
}  // namespace detail

// How many interrupts within how long force the stop inside the window.
constexpr int kForcingInterrupts = 3;
constexpr double kForcingSeconds = 5.0;

// The guard's state and its slow path, apart from the PC it stands before
// so that the wrapper below can call that PC directly.
class WriteGuard {
public:
    // Installs the handlers of the four signals for its lifetime; one at a time.
    explicit WriteGuard(cdrw::Pc& pc);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    bool in_upgrade_mode() const;
    // An interrupt came that ended the run, or would have at the next access
    // (the program ended first). Null when none.
    const Interrupted* interrupted();

protected:
    // Whether check() has anything to do.
    static bool pending() { return detail::attention.load(std::memory_order_relaxed); }
    void check();  // acts on interrupts that came since the last look
    // Before a byte goes out: the place where a forced stop is made.
    void before_write(std::uint16_t port);
    // The command registers, whose upgrade-mode commands open and close the window.
    static bool command_port(std::uint16_t port) { return port == 0x1F7 || port == 0x177; }
    void watch_command(std::uint8_t value);
    // Around a wait for the operator.
    void begin_input_wait();
    void end_input_wait();

private:
    [[noreturn]] void end_run(int signal);
    [[noreturn]] void force_stop();
    int seconds_left() const;

    cdrw::Pc& pc_;  // the guarded PC as the program sees it: clock and console
    std::array<struct sigaction, 4> previous_{};
    bool acting_ = false;  // inside a forced stop: its own accesses pass unchecked
    bool warned_ = false;
    bool force_pending_ = false;
    int force_signal_ = 0;
    int seen_ = 0;  // interrupts acted on
    double opened_at_ = 0;
    std::string where_ = "before upgrade mode";
    Interrupted ended_;
    bool ended_set_ = false;
};

// The program's PC with the guard in front: `Inner` is the simulated or the
// real PC, called directly (both are final) on the program's hot path.
template <typename Inner>
class GuardedPc final : public cdrw::Pc, public WriteGuard {
public:
    explicit GuardedPc(Inner& inner) : WriteGuard(inner), inner_(inner) {}

    std::uint8_t inb(std::uint16_t port) override {
        if (pending()) [[unlikely]] check();
        return inner_.inb(port);
    }
    // A command goes out on a path of its own, so that every other write
    // ends with the inner PC's: nothing is left to do after it.
    void outb(std::uint16_t port, std::uint8_t value) override {
        if (pending()) [[unlikely]] before_write(port);
        if (command_port(port)) [[unlikely]] return command_out(port, value);
        inner_.outb(port, value);
    }
    std::uint16_t inw(std::uint16_t port) override {
        if (pending()) [[unlikely]] check();
        return inner_.inw(port);
    }
    void outw(std::uint16_t port, std::uint16_t value) override {
        if (pending()) [[unlikely]] check();
        inner_.outw(port, value);
    }
    void delay_ms(unsigned ms) override {
        if (pending()) [[unlikely]] check();
        inner_.delay_ms(ms);
    }
    std::uint32_t bios_ticks() override { return inner_.bios_ticks(); }
    // The program's wait loops poll this between port accesses.
    bool key_waiting() override {
        if (pending()) [[unlikely]] check();
        return inner_.key_waiting();
    }
    int read_key() override {
        check();
        begin_input_wait();
        int key = inner_.read_key();
        end_input_wait();
        check();
        return key;
    }
    bool read_line(std::string& line) override {
        check();
        begin_input_wait();
        bool got = inner_.read_line(line);
        end_input_wait();
        check();
        return got;
    }
    cdrw::InterruptHandler get_vector(std::uint8_t vector) override { return inner_.get_vector(vector); }
    void set_vector(std::uint8_t vector, cdrw::InterruptHandler handler) override { inner_.set_vector(vector, handler); }
    std::uint8_t peek_bios_data(std::uint16_t offset) override { return inner_.peek_bios_data(offset); }
    void poke_bios_data(std::uint16_t offset, std::uint8_t value) override { inner_.poke_bios_data(offset, value); }
    void write_console(std::string_view text) override { inner_.write_console(text); }
    void clear_screen() override { inner_.clear_screen(); }
    void move_cursor(int column, int row) override { inner_.move_cursor(column, row); }
    int cursor_column() override { return inner_.cursor_column(); }
    int cursor_row() override { return inner_.cursor_row(); }
    void* allocate(std::size_t bytes) override { return inner_.allocate(bytes); }
    void release(void* block) override { inner_.release(block); }

private:
    [[gnu::noinline]] void command_out(std::uint16_t port, std::uint8_t value) {
        inner_.outb(port, value);
        watch_command(value);
    }

    Inner& inner_;
};

// "SIGINT" and so on.
std::string signal_name(int signal);

// Ends the process with `signal`, as its default action would have.
[[noreturn]] void end_with_signal(int signal);

}  // namespace app

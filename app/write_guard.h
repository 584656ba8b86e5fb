// A guarded write: from the upgrade-mode entry until the drive has left
// upgrade mode again, an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) must
// not cut the flash write in half.
//
// GuardedPc stands between the program and its PC and watches the task-file
// commands for the entry and the leave, and the console for the program's
// erase announcement. Inside that window:
// - until the first write cycle can reach the chip (the entry, the chip's
//   identification; a backup all along) nothing is written: an interrupt
//   takes the drive out of upgrade mode at the next place between two window
//   operations and ends the run;
// - once the write has begun, the first interrupt prints a warning (the
//   drive is being written, stopping leaves it unusable, about how long it
//   still takes, what forces the stop) and the write goes on; the run then
//   ends with that signal as soon as the drive has left upgrade mode, before
//   any further prompt or drive. Three interrupts within a few seconds force
//   the stop: the drive is taken out of upgrade mode first.
// A stop is made where no window operation is half-sent: at the Features
// write that begins the next operation, or at a Status poll that follows a
// Drive/Head write and finds the drive not busy (every wait of the upgrade
// mode polls so). Outside the window an interrupt ends the run at once:
// Interrupted at the next access, and a wait for a key is ended (standard
// input becomes /dev/null).
//
// The host catches Interrupted, writes what it was asked to write, restores
// the terminal and ends with the signal (end_with_signal).
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/write_progress.h"
#include "platform/pc.h"

namespace app {

struct Interrupted {
    int signal = 0;
    std::string where;    // where the run ended: "before upgrade mode", "in upgrade mode", "after upgrade mode"
    bool forced = false;  // stopped mid-write: the drive must be flashed again
    std::string outcome;  // what the end did to the drive, for the operator; may be empty
};

// "interrupted by SIGINT in upgrade mode; the drive must be flashed again"
std::string interrupted_text(const Interrupted& interrupted);

namespace detail {
// Interrupts the handler has counted.
extern std::atomic<int> interrupts;
// Set by the handler with each interrupt, and while the guard waits for a
// place to act: the guard has something to act on. The port accesses test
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
    // What the run does in upgrade mode: a backup only reads.
    enum class Purpose { Write, Backup };

    // Installs the handlers of the four signals for its lifetime; one at a time.
    WriteGuard(cdrw::Pc& pc, Purpose purpose);
    ~WriteGuard();
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

    bool in_upgrade_mode() const;
    // An interrupt came that ended the run, or would have at the next access
    // (the program ended first). Null when none.
    const Interrupted* interrupted();
    // The positions (0 to 3) this run put into upgrade mode.
    const std::array<bool, 4>& entered() const { return entered_; }

protected:
    // Whether the slow path has anything to do.
    static bool pending() { return detail::attention.load(std::memory_order_relaxed); }
    void check();  // acts on interrupts that came since the last look
    // Before a byte goes out: a Features write begins a window operation.
    void before_write(std::uint16_t port);
    // After a byte came in: a Status poll of a wait.
    void after_read(std::uint16_t port, std::uint8_t value);
    // The command registers, whose upgrade-mode commands open and close the window.
    static bool command_port(std::uint16_t port) { return port == 0x1F7 || port == 0x177; }
    void watch_command(std::uint8_t value);
    // The program's console text, on its way to the screen.
    void watch_console(std::string_view text);
    // Around a wait for the operator.
    void begin_input_wait();
    void end_input_wait();

private:
    enum class Stop { None, Unwritten, MidWrite };

    [[noreturn]] void end_run(int signal, std::string outcome = "");
    [[noreturn]] void stop_in_window();
    void ask_stop(Stop kind, int signal);
    void warn();
    bool wants_look() const;  // the guard waits for a place or an access: attention stays up
    int selected_register(std::uint16_t port) const;  // 0 to 7 on the chosen drive's channel, else -1
    double now() const;

    cdrw::Pc& pc_;  // the guarded PC as the program sees it: clock and console
    Purpose purpose_;
    std::array<struct sigaction, 4> previous_{};
    bool acting_ = false;      // inside a stop: its own accesses pass unchecked
    bool announced_ = false;   // the erase was announced ...
    bool writing_ = false;     // ... and its first window operation has begun
    bool warned_ = false;
    Stop stop_ = Stop::None;   // waits for its place
    int stop_signal_ = 0;
    int last_write_register_ = -1;  // while a stop waits: the register the last byte went to
    int deferred_signal_ = 0;  // came during the write: ends the run once the drive has left
    bool end_due_ = false;     // the drive has left: end at the next access
    int seen_ = 0;             // interrupts acted on
    std::string where_ = "before upgrade mode";
    std::array<bool, 4> entered_{};
    WriteProgress progress_;
    Interrupted ended_;
    bool ended_set_ = false;
};

// The program's PC with the guard in front: `Inner` is the simulated or the
// real PC, called directly (both are final) on the program's hot path.
template <typename Inner>
class GuardedPc final : public cdrw::Pc, public WriteGuard {
public:
    explicit GuardedPc(Inner& inner, Purpose purpose = Purpose::Write) : WriteGuard(inner, purpose), inner_(inner) {}

    std::uint8_t inb(std::uint16_t port) override {
        if (pending()) [[unlikely]] return checked_inb(port);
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
    void write_console(std::string_view text) override {
        watch_console(text);
        inner_.write_console(text);
    }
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
    [[gnu::noinline]] std::uint8_t checked_inb(std::uint16_t port) {
        check();
        std::uint8_t value = inner_.inb(port);
        after_read(port, value);
        return value;
    }

    Inner& inner_;
};

// "SIGINT" and so on.
std::string signal_name(int signal);

// Ends the process with `signal`, as its default action would have.
[[noreturn]] void end_with_signal(int signal);

}  // namespace app

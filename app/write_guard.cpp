#include "app/write_guard.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "driver/driver.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"
#include "platform/ata.h"
#include "platform/dos.h"

namespace app {

namespace detail {
std::atomic<int> interrupts{0};
std::atomic<bool> attention{false};
}  // namespace detail

namespace {

using detail::attention;
using detail::interrupts;

constexpr std::array<int, 4> kGuardedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
using cdrw::kCmdEnterUpgrade;
using cdrw::kCmdLeaveUpgrade;
constexpr double kTicksPerSecond = 18.2;
const char* const kUnwritten = "nothing was written, and the drive was taken out of upgrade mode";
const char* const kMidWrite = "the drive must be flashed again";
const char* const kLetFinish = "it came during the write, which was let finish first";

// What the handler shares with the run: lock-free atomics only.
std::atomic<int> last_signal{0};
std::array<std::atomic<long long>, kForcingInterrupts> arrival_ns{};  // by interrupt number modulo 3
std::atomic<bool> in_window{false};
std::atomic<bool> in_input{false};
int null_fd = -1;

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

extern "C" void note_interrupt(int signal_number) {
    int number = interrupts.load();
    arrival_ns[static_cast<std::size_t>(number % kForcingInterrupts)].store(monotonic_ns());
    last_signal.store(signal_number);
    interrupts.store(number + 1);
    attention.store(true);
    // A wait for a key would hold the end back: the wait reads end of input.
    if (!in_window.load() && in_input.load() && null_fd >= 0) dup2(null_fd, STDIN_FILENO);
}

}  // namespace

std::string interrupted_text(const Interrupted& interrupted) {
    return "interrupted by " + signal_name(interrupted.signal) + " " + interrupted.where +
           (interrupted.outcome.empty() ? "" : "; " + interrupted.outcome);
}

WriteGuard::WriteGuard(cdrw::Pc& pc, Purpose purpose) : pc_(pc), purpose_(purpose) {
    interrupts.store(0);
    attention.store(false);
    in_window.store(false);
    in_input.store(false);
    if (null_fd < 0) null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    action.sa_flags = SA_RESTART;
    // One handler at a time: the count is read and written in two steps.
    sigfillset(&action.sa_mask);
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) sigaction(kGuardedSignals[i], &action, &previous_[i]);
}

WriteGuard::~WriteGuard() {
    for (std::size_t i = 0; i < kGuardedSignals.size(); ++i) sigaction(kGuardedSignals[i], &previous_[i], nullptr);
    in_window.store(false);
    in_input.store(false);
    attention.store(false);
}

bool WriteGuard::in_upgrade_mode() const { return in_window.load(); }

const Interrupted* WriteGuard::interrupted() {
    if (!ended_set_ && !in_window.load()) {
        // The program ended, or left upgrade mode itself, before the guard's place came.
        if (stop_ != Stop::None) {
            ended_ = Interrupted{stop_signal_, where_, false, ""};
            ended_set_ = true;
        } else if (deferred_signal_ != 0) {
            ended_ = Interrupted{deferred_signal_, where_, false, kLetFinish};
            ended_set_ = true;
        } else if (interrupts.load() > seen_) {
            ended_ = Interrupted{last_signal.load(), where_, false, ""};
            ended_set_ = true;
        }
    }
    return ended_set_ ? &ended_ : nullptr;
}

double WriteGuard::now() const { return pc_.bios_ticks() / kTicksPerSecond; }

int WriteGuard::selected_register(std::uint16_t port) const {
    return (port & 0xFFF8) == cdrw::_wPort ? port & 7 : -1;
}

bool WriteGuard::wants_look() const { return stop_ != Stop::None || end_due_ || (announced_ && !writing_); }

void WriteGuard::watch_command(std::uint8_t value) {
    if (value == kCmdEnterUpgrade) {
        in_window.store(true);
        where_ = "in upgrade mode";
        warned_ = announced_ = writing_ = false;
        deferred_signal_ = 0;
        progress_.start();
        entered_[static_cast<std::size_t>((cdrw::_wPort == 0x170 ? 2 : 0) + ((cdrw::_bMSSel & 0x10) != 0 ? 1 : 0))] = true;
    } else if (value == kCmdLeaveUpgrade && in_window.load()) {
        in_window.store(false);
        where_ = "after upgrade mode";
        if (!acting_ && deferred_signal_ != 0) {
            end_due_ = true;
            attention.store(true);
        }
    }
}

void WriteGuard::watch_console(std::string_view text) {
    if (acting_ || purpose_ == Purpose::Backup || !in_window.load(std::memory_order_relaxed)) return;
    // The erase's first window operation, or the first of a later attempt,
    // is the first that may change the chip: the guard looks at it.
    if (progress_.console(text, now()) && !writing_) {
        announced_ = true;
        attention.store(true);
    }
}

void WriteGuard::begin_input_wait() {
    in_input.store(true);
    // An interrupt that came between the last look and the start of the wait.
    if (interrupts.load() != seen_ && !in_window.load() && null_fd >= 0) dup2(null_fd, STDIN_FILENO);
}

void WriteGuard::end_input_wait() { in_input.store(false); }

// As the program's own exits do: the write buffers freed, the interrupt
// vectors and masks put back.
void WriteGuard::end_run(int signal_number, std::string outcome) {
    acting_ = true;
    cdrw::release_write_buffers();
    cdrw::restore_all_irq();
    acting_ = false;
    ended_ = Interrupted{signal_number, where_, false, std::move(outcome)};
    ended_set_ = true;
    throw ended_;
}

void WriteGuard::ask_stop(Stop kind, int signal_number) {
    stop_ = kind;
    stop_signal_ = signal_number;
    last_write_register_ = -1;  // only what goes out from here on shows where the program is
    attention.store(true);
}

void WriteGuard::warn() {
    char text[240];
    std::snprintf(text, sizeof text,
                  "\nDrive being written: stopping now leaves it unusable. Done in about %d s;\n"
                  "then the run ends. Three interrupts within %d s force the stop now.\n",
                  progress_.seconds_left(now()), static_cast<int>(kForcingSeconds));
    pc_.write_console(text);
    warned_ = true;
}

void WriteGuard::check() {
    if (acting_) return;
    if (end_due_) end_run(deferred_signal_, kLetFinish);
    // The program left upgrade mode itself before the stop could be made.
    if (stop_ != Stop::None && !in_window.load()) end_run(stop_signal_);
    // Taken down before the count is read, so that an interrupt from here on
    // sets it again; what the guard still waits for keeps it up.
    attention.store(wants_look());
    int count = interrupts.load();
    if (count == seen_) return;
    seen_ = count;
    int signal_number = last_signal.load();
    if (!in_window.load()) end_run(signal_number);
    if (stop_ == Stop::MidWrite) return;
    if (purpose_ == Purpose::Backup || !writing_) {
        if (stop_ == Stop::None) ask_stop(Stop::Unwritten, signal_number);
        return;
    }
    long long newest = arrival_ns[static_cast<std::size_t>((count - 1) % kForcingInterrupts)].load();
    long long oldest = arrival_ns[static_cast<std::size_t>(count % kForcingInterrupts)].load();  // three back
    if (count >= kForcingInterrupts && static_cast<double>(newest - oldest) <= kForcingSeconds * 1e9) {
        ask_stop(Stop::MidWrite, signal_number);
        return;
    }
    if (deferred_signal_ == 0) deferred_signal_ = signal_number;
    if (!warned_) warn();
}

void WriteGuard::before_write(std::uint16_t port) {
    check();
    if (acting_ || !in_window.load()) return;
    const int reg = selected_register(port);
    // The Features write begins a window operation: the one before is whole.
    if (stop_ != Stop::None && reg == cdrw::kRegFeatures) stop_in_window();
    if (announced_ && !writing_ && reg == cdrw::kRegFeatures) writing_ = true;
    if (stop_ != Stop::None) last_write_register_ = reg;
}

// Every wait of the upgrade mode reads Status and writes Drive/Head in
// turn: a poll after a Drive/Head write is past the address phase, and a
// drive that is not busy takes the leave.
void WriteGuard::after_read(std::uint16_t port, std::uint8_t value) {
    if (acting_ || stop_ == Stop::None || !in_window.load()) return;
    if (selected_register(port) == cdrw::kRegCommand && last_write_register_ == cdrw::kRegDriveHead &&
        (value & cdrw::kStatusBsy) == 0)
        stop_in_window();
}

void WriteGuard::stop_in_window() {
    // As the program's own error exit does: the drive reset, the write
    // buffers freed, the interrupt vectors and masks put back.
    acting_ = true;
    cdrw::fgResetIDE();
    cdrw::release_write_buffers();
    cdrw::restore_all_irq();
    acting_ = false;
    in_window.store(false);
    const bool mid_write = stop_ == Stop::MidWrite;
    pc_.write_console(mid_write ? "\nStopped: the drive was reset mid-write and must be flashed again.\n"
                                : "\nStopped: nothing was written, the drive keeps its firmware.\n"
                                  "It was taken out of upgrade mode.\n");
    ended_ = Interrupted{stop_signal_, "in upgrade mode", mid_write, mid_write ? kMidWrite : kUnwritten};
    ended_set_ = true;
    stop_ = Stop::None;
    throw ended_;
}

std::string signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(signal_number);
    }
}

void end_with_signal(int signal_number) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::signal(signal_number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

}  // namespace app

#include "app/write_guard.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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
// Until the write has gone far enough to measure, a whole write on a slow
// chip takes about this long.
constexpr double kTypicalWriteSeconds = 60;
constexpr double kMeasurableShare = 0.05;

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

WriteGuard::WriteGuard(cdrw::Pc& pc) : pc_(pc) {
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
}

bool WriteGuard::in_upgrade_mode() const { return in_window.load(); }

const Interrupted* WriteGuard::interrupted() {
    if (!ended_set_ && interrupts.load() > seen_ && !in_window.load()) {
        ended_ = Interrupted{last_signal.load(), where_, false};
        ended_set_ = true;
    }
    return ended_set_ ? &ended_ : nullptr;
}

void WriteGuard::watch_command(std::uint8_t value) {
    if (value == kCmdEnterUpgrade) {
        in_window.store(true);
        where_ = "in upgrade mode";
        opened_at_ = pc_.bios_ticks() / kTicksPerSecond;
        warned_ = false;
    } else if (value == kCmdLeaveUpgrade && in_window.load()) {
        in_window.store(false);
        where_ = "after upgrade mode";
    }
}

// From the program's place in the image: the share written so far against
// the time the window has been open, on the PC's own clock.
int WriteGuard::seconds_left() const {
    double elapsed = pc_.bios_ticks() / kTicksPerSecond - opened_at_;
    double done = 0;
    if (cdrw::_dISize != 0 && cdrw::dFLPos >= cdrw::_dISize)
        done = static_cast<double>(cdrw::dFLPos - cdrw::_dISize + cdrw::_bWBank * cdrw::kBankSize + cdrw::_wWIdx);
    double share = std::min(done / static_cast<double>(cdrw::kImageSize), 1.0);
    double left = share < kMeasurableShare ? kTypicalWriteSeconds - elapsed : elapsed * (1 - share) / share;
    return static_cast<int>(std::max(1.0, std::ceil(left)));
}

void WriteGuard::begin_input_wait() {
    in_input.store(true);
    // An interrupt that came between the last look and the start of the wait.
    if (interrupts.load() != seen_ && !in_window.load() && null_fd >= 0) dup2(null_fd, STDIN_FILENO);
}

void WriteGuard::end_input_wait() { in_input.store(false); }

void WriteGuard::end_run(int signal_number) {
    cdrw::release_write_buffers();
    ended_ = Interrupted{signal_number, where_, false};
    ended_set_ = true;
    throw ended_;
}

void WriteGuard::check() {
    if (acting_) return;
    // The program left upgrade mode itself before the stop could be made.
    if (force_pending_ && !in_window.load()) end_run(force_signal_);
    // Taken down before the count is read, so that an interrupt from here on
    // sets it again; a forced stop still waiting for its place keeps it up.
    attention.store(force_pending_);
    int count = interrupts.load();
    if (count == seen_) return;
    seen_ = count;
    int signal_number = last_signal.load();
    if (!in_window.load()) end_run(signal_number);
    long long newest = arrival_ns[static_cast<std::size_t>((count - 1) % kForcingInterrupts)].load();
    long long oldest = arrival_ns[static_cast<std::size_t>(count % kForcingInterrupts)].load();  // three back
    if (count >= kForcingInterrupts && static_cast<double>(newest - oldest) <= kForcingSeconds * 1e9) {
        force_pending_ = true;  // made between two window operations: see outb
        force_signal_ = signal_number;
        attention.store(true);
        return;
    }
    if (!warned_) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "\nDrive being written: stopping now leaves it unusable. Done in about %d seconds.\n",
                      seconds_left());
        pc_.write_console(line);
        warned_ = true;
    }
}

// The leave goes out where the next window operation would begin (its first
// access is the upper address in Features), so that the drive is never
// left with half an operation on its task file.
void WriteGuard::force_stop() {
    // As the program's own error exit does: the drive reset, the write
    // buffers freed, the interrupt vectors and masks put back.
    acting_ = true;
    cdrw::fgResetIDE();
    cdrw::release_write_buffers();
    cdrw::restore_all_irq();
    acting_ = false;
    in_window.store(false);
    pc_.write_console("\nStopped: the drive was reset mid-write and must be flashed again.\n");
    ended_ = Interrupted{force_signal_, "in upgrade mode", true};
    ended_set_ = true;
    force_pending_ = false;
    throw ended_;
}

void WriteGuard::before_write(std::uint16_t port) {
    check();
    if (force_pending_ && !acting_ && in_window.load() && (port == 0x1F1 || port == 0x171)) force_stop();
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

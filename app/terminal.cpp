#include "app/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace app {

namespace {

// What a signal handler needs to put the terminal back (tcsetattr is
// async-signal-safe). The terminal is reached through a descriptor of its
// own: standard input may be put on /dev/null before the end (an interrupt
// that ends a wait for a key does that).
termios saved_termios;
int changed_fd = -1;
volatile sig_atomic_t changed = 0;

void restore_terminal() {
    if (changed) {
        tcsetattr(changed_fd, TCSANOW, &saved_termios);
        changed = 0;
    }
}

extern "C" void restore_terminal_and_die(int signal_number) {
    restore_terminal();
    raise(signal_number);  // the default action is back (SA_RESETHAND)
}

termios mode_of(const termios& saved, TerminalMode::Kind kind) {
    termios mode = saved;
    if (kind == TerminalMode::Kind::EchoOff) {
        mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        return mode;
    }
    mode.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
    mode.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | IEXTEN));
    mode.c_lflag |= ISIG;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    return mode;
}

}  // namespace

TerminalMode::TerminalMode(int fd, Kind kind) {
    if (!isatty(fd) || tcgetattr(fd, &saved_termios) != 0) return;
    const int terminal = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (terminal < 0) return;
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(restore_terminal) == 0;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_die;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &action, &previous_[i]);
    termios mode = mode_of(saved_termios, kind);
    changed_fd = terminal;
    // TCSANOW: keys typed ahead stay in the input.
    if (tcsetattr(terminal, TCSANOW, &mode) == 0) changed = 1;
    installed_ = true;
}

TerminalMode::~TerminalMode() {
    restore_terminal();
    if (!installed_) return;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    close(changed_fd);
    changed_fd = -1;
}

}  // namespace app

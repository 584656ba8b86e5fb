#include "app/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace app {

namespace {

// What a signal handler needs to put the terminal back (tcsetattr is
// async-signal-safe). The terminal is reached through a descriptor of its
// own: standard input may be put on /dev/null before the end (an interrupt
// that ends a wait for a key does that).
termios saved_termios;
termios run_termios;  // the mode the run set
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

// SIGTSTP: the terminal back, the stop the signal asks for, and once the
// process goes on again the run's mode.
extern "C" void stop_with_terminal_back(int) {
    const int saved_errno = errno;
    if (changed) tcsetattr(changed_fd, TCSANOW, &saved_termios);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction self {};
    sigaction(SIGTSTP, &stop, &self);
    sigset_t only_stop;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only_stop, nullptr);
    raise(SIGTSTP);  // stopped here until SIGCONT; an orphaned process group goes on at once
    sigprocmask(SIG_BLOCK, &only_stop, nullptr);
    sigaction(SIGTSTP, &self, nullptr);
    if (changed) tcsetattr(changed_fd, TCSANOW, &run_termios);
    errno = saved_errno;
}

// SIGCONT, after a stop by any signal: the shell may have set its own mode.
extern "C" void continue_with_run_mode(int) {
    const int saved_errno = errno;
    if (changed) tcsetattr(changed_fd, TCSANOW, &run_termios);
    errno = saved_errno;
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
    run_termios = mode_of(saved_termios, kind);
    changed_fd = terminal;
    // TCSANOW: keys typed ahead stay in the input.
    if (tcsetattr(terminal, TCSANOW, &run_termios) == 0) changed = 1;
    struct sigaction stop {};
    stop.sa_handler = stop_with_terminal_back;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &previous_stop_);
    struct sigaction go_on {};
    go_on.sa_handler = continue_with_run_mode;
    go_on.sa_flags = SA_RESTART;
    sigemptyset(&go_on.sa_mask);
    sigaction(SIGCONT, &go_on, &previous_continue_);
    installed_ = true;
}

TerminalMode::~TerminalMode() {
    restore_terminal();
    if (!installed_) return;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) sigaction(kEndingSignals[i], &previous_[i], nullptr);
    sigaction(SIGTSTP, &previous_stop_, nullptr);
    sigaction(SIGCONT, &previous_continue_, nullptr);
    close(changed_fd);
    changed_fd = -1;
}

}  // namespace app

// The host's terminal while a run lasts: echo off (the simulated PC echoes
// what it reads) or raw keys (the real PC), and its settings back on every
// way out, the ending signals and exit() included. A stop (SIGTSTP) gives
// the terminal back as it was while the process is stopped; on SIGCONT (fg)
// the run's mode is set again, whatever the shell left in between.
#pragma once

#include <signal.h>

#include <array>

namespace app {

class TerminalMode {
public:
    enum class Kind {
        EchoOff,  // line editing stays, the terminal's own echo goes
        Raw,      // keys one at a time, no echo; Ctrl-C still ends the run, Ctrl-Z does not stop it
    };

    // Does nothing when `fd` is not a terminal.
    TerminalMode(int fd, Kind kind);
    ~TerminalMode();
    TerminalMode(const TerminalMode&) = delete;
    TerminalMode& operator=(const TerminalMode&) = delete;

private:
    static constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    bool installed_ = false;
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    struct sigaction previous_stop_ {};
    struct sigaction previous_continue_ {};
};

}  // namespace app

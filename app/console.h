// The operator's side of a run on the simulated PC: where the screen goes
// (drawn live on a terminal, otherwise the console stream) and where the
// keys come from (--keys, or standard input).
#pragma once

#include <memory>

#include "app/options.h"
#include "app/terminal.h"
#include "sim/machine.h"

namespace app {

class OperatorConsole {
public:
    OperatorConsole(const Options& options, sim::Machine& machine);
    ~OperatorConsole();
    OperatorConsole(const OperatorConsole&) = delete;
    OperatorConsole& operator=(const OperatorConsole&) = delete;

    bool on_terminal() const { return terminal_; }
    // After the run: the terminal back as it was, the cursor below the drawn
    // screen, and the final screen when --screen asks for it.
    void finish();

private:
    void attach_screen();
    void attach_keys();

    const Options& options_;
    sim::Machine& machine_;
    bool terminal_ = false;
    char last_printed_ = '\n';
    std::unique_ptr<TerminalMode> terminal_mode_;
    bool finished_ = false;
};

}  // namespace app

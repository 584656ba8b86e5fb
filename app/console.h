// The operator's side of a run, on any PC: where the screen goes (drawn live
// on a terminal, otherwise the console as finished lines or as the raw
// stream) and where the keys come from (--keys, the terminal key by key, or
// standard input line by line; or the PC's own, where it reads them itself).
#pragma once

#include <memory>

#include "app/console_lines.h"
#include "app/options.h"
#include "app/pacing.h"
#include "app/run_pc.h"
#include "app/summary.h"
#include "app/terminal.h"

namespace app {

class OperatorConsole {
public:
    // `pacer` (may be null) is told when the program waits for keys.
    // `scripted`: the keys the host types for the operator (--keys,
    // --position); empty, the operator's own.
    OperatorConsole(const Options& options, RunPc& pc, RunSummary& summary, Pacer* pacer, LineSource scripted);
    ~OperatorConsole();
    OperatorConsole(const OperatorConsole&) = delete;
    OperatorConsole& operator=(const OperatorConsole&) = delete;

    // A person at a terminal types the keys: the run is paced for them by default.
    static bool interactive(const Options& options);

    // After the run: the terminal back as it was, the cursor below the drawn
    // screen, and the final screen when --screen asks for it.
    void finish();

private:
    void attach_screen();
    void attach_keys(LineSource scripted);
    void before_wait();
    void after_wait();

    const Options& options_;
    RunPc& pc_;
    pckit::TextScreen& screen_;
    Pacer* pacer_;
    bool terminal_ = false;
    bool own_keys_ = false;    // the PC reads the operator's keys itself
    bool raw_stream_ = false;  // off a terminal with --raw-console, or while the PC reads its own keys
    char last_printed_ = '\n';
    ConsoleLines lines_;
    std::unique_ptr<TerminalMode> terminal_mode_;
    bool finished_ = false;
};

}  // namespace app

// The operator's side of a run, on any PC: where the screen goes (drawn live
// on a terminal, otherwise the console as finished lines or as the raw
// stream) and where the keys come from (--keys, the terminal key by key, or
// standard input line by line; or the PC's own, where it reads them itself).
// On a terminal with rows to spare a strip below the screen keeps what the
// screen does not (console_strip.h).
#pragma once

#include <cstddef>
#include <memory>

#include "app/console_lines.h"
#include "app/console_strip.h"
#include "app/options.h"
#include "app/pacing.h"
#include "app/run_pc.h"
#include "app/summary.h"
#include "app/terminal.h"

namespace qemupc {
class QemuPc;
}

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

    // A run on QEMU's devices: its notes on what QEMU cannot model go below
    // the screen, and so does a line while the program waits out a time
    // limit on a channel that QEMU leaves as it is (on standard error when
    // there is no strip, unless that is the terminal the screen is drawn on).
    void follow_qemu(qemupc::QemuPc& qemu);

private:
    void attach_screen();
    void attach_keys(LineSource scripted);
    void before_wait();
    void after_wait();
    // The strip again; `cleared`: the terminal was just cleared.
    void show_strip(bool cleared);
    bool strip_has_room() const;
    void standstill(int channel, bool still);

    const Options& options_;
    RunPc& pc_;
    pckit::TextScreen& screen_;
    Pacer* pacer_;
    bool terminal_ = false;
    bool own_keys_ = false;    // the PC reads the operator's keys itself
    bool raw_stream_ = false;  // off a terminal with --raw-console, or while the PC reads its own keys
    char last_printed_ = '\n';
    ConsoleLines lines_;
    ConsoleStrip strip_;
    std::size_t results_shown_ = 0;  // drives of the summary in the strip
    int waiting_channel_ = -1;       // whose wait the strip shows
    qemupc::QemuPc* qemu_ = nullptr;
    std::unique_ptr<TerminalMode> terminal_mode_;
    bool finished_ = false;
};

}  // namespace app

// The files a run writes (--trace, --dump, --report, --record), checked and
// opened before the run so that a long run is not wasted on a path that
// cannot be written, and put in place when it ends, each complete or not at
// all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/output_file.h"
#include "app/report.h"
#include "app/run_pc.h"
#include "app/summary.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace app {

class OutputFiles {
public:
    explicit OutputFiles(const Options& options) : options_(options) {}
    // Before finish(): the temporaries go, and a dump folder made for the run
    // when nothing went into it.
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // False with one line in `error` when an output cannot be written, or
    // would land on another output or on an input of the run (the machine
    // file, the firmware or image file, a drive's flash file). `machine`:
    // the simulated PC the run is to go on; null for a PC without one, whose
    // report compares no flash.
    bool open(const sim::MachineConfig* machine, std::string& error);
    // Sends the port accesses to the trace file, when there is one: those of
    // discovery and of the drive commands, or with --trace-all every one.
    void attach_trace(sim::Machine* machine);
    // Writes the dumps, the report and the recording (`recorded`, the
    // machine file of the drives found; empty, and then no file, when the
    // discovery did not end: an interrupt or a fault of the PC cut it short).
    // A failure is told on standard error and does not change the run's
    // status, but for the recording, which is all such a run is for: false then.
    bool finish(RunPc& pc, const RunEnd& end, const std::vector<DriveOutcome>& outcomes, const std::string& recorded);
    // What was written where, a line each, for the summary.
    const std::vector<std::string>& written() const { return written_; }

private:
    struct Dump {
        int position = 0;
        OutputFile file;
    };

    void forget_folder();

    const Options& options_;
    std::vector<std::uint8_t> firmware_;
    OutputFile report_;
    OutputFile trace_;
    OutputFile record_;
    std::vector<std::unique_ptr<Dump>> dumps_;
    bool made_folder_ = false;  // the dump folder was made for this run
    bool finished_ = false;
    std::vector<std::string> written_;
};

}  // namespace app

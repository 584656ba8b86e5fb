// The files a run writes (--trace, --dump, --report), opened and checked
// before the run so that a long run is not wasted on a path that cannot be
// written, and written when it ends.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/report.h"
#include "app/summary.h"
#include "sim/machine.h"

namespace app {

class OutputFiles {
public:
    explicit OutputFiles(const Options& options) : options_(options) {}

    // False with one line in `error` when an output cannot be written.
    bool open(std::string& error);
    // Sends the port accesses to the trace file, when there is one: those of
    // discovery and of the drive commands, or with --trace-all every one.
    void attach_trace(sim::Machine& machine);
    // Writes the dumps and the report. A failure is told on standard error
    // and does not change the run's status.
    void finish(sim::Machine& machine, const std::vector<sim::DriveConfig>& drives, const RunEnd& end,
                const std::vector<DriveOutcome>& outcomes);
    // What was written where, a line each, for the summary.
    const std::vector<std::string>& written() const { return written_; }

private:
    const Options& options_;
    std::vector<std::uint8_t> firmware_;
    std::ofstream report_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> trace_{nullptr, std::fclose};
    std::vector<std::string> written_;
};

}  // namespace app

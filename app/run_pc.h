// The PC a run goes on, as the run's one path (app/run.h) sees it: a row of
// the PC table (app/pc_table.h) builds one. The path is the same on every
// PC; what only one PC can do or knows is said here: a simulated machine
// (clock, trace, flashes), where the keys come from, how the PC ends a run
// and what its report holds.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/report.h"
#include "app/summary.h"
#include "app/write_guard.h"
#include "pckit/kit_pc.h"
#include "platform/pc.h"

namespace qemupc {
class QemuPc;
}
namespace sim {
class Machine;
}

namespace app {

class DiscoveryRecorder;

// Scripted lines of keys, typed one at a time when the program asks for
// line input: false when there are no more (the input has ended).
using LineSource = std::function<bool(std::string&)>;

// A fault that stopped the run, as the PC tells it.
struct PcStop {
    int status = 0;
    bool hang = false;
    std::string told;     // the line for standard error
    std::string summary;  // why, for the summary's unfinished drive
};

// The host ends the run itself, before anything is written: thrown from its
// side of the PC (the keys it types), told as `told`.
struct HostStop {
    int status = 0;
    std::string told;  // the line for standard error
};

// How the program's part of a run ended on the PC.
struct TaskEnd {
    RunEnd end;
    std::optional<PcStop> stop;  // a fault of the PC, or the host, stopped it
    std::array<bool, 4> entered{};  // the positions the run put into upgrade mode
};

// What the report holds beside the PC's own account of the run.
struct RunRecord {
    const RunEnd& end;
    const std::string& firmware_path;  // as the user gave it
    const std::vector<std::uint8_t>& firmware;
    const std::vector<DriveOutcome>& outcomes;
    const std::vector<std::string>& dumps;
    const std::optional<std::string>& trace;
};

// The program's part of the run, on the guarded PC; returns its status.
using GuardedTask = std::function<int(cdrw::Pc&)>;

class RunPc {
public:
    virtual ~RunPc() = default;

    // The kit's parts the console draws and the program's handlers run on.
    virtual pckit::KitPc& kit() = 0;
    // The simulated machine, when the PC is one: its clock, trace and drives.
    virtual sim::Machine* machine() { return nullptr; }
    // QEMU's devices, on the PC that has them: the console follows its notes and waits.
    virtual qemupc::QemuPc* qemu() { return nullptr; }

    // Keys typed from `source`, a line whenever the program asks for one.
    virtual void type_lines(LineSource source) = 0;
    // Without type_lines the PC reads the operator's keys itself.
    virtual bool reads_its_own_keys() const { return false; }

    // Runs `task` behind the write guard; an interrupt or a fault of the PC
    // ends it too.
    virtual TaskEnd run(WriteGuard::Purpose purpose, const GuardedTask& task) = 0;
    // A fault the PC threw, as it tells it.
    virtual PcStop stopped(const std::exception& fault) = 0;

    // With the guard gone, before the console lets go: what the PC does to
    // look at the drives the run put into upgrade mode.
    virtual void after_run(const TaskEnd&) {}
    // Once the console has let go: what it says of the drives, and which
    // are still in upgrade mode.
    virtual void tell_drives(RunSummary& summary) = 0;
    // --report.
    virtual std::string report_text(const RunRecord& record) = 0;
    // The last words after the summary, for standard error; may be empty.
    // `read_pass`: the run read a flash (--backup), which tells its own failures.
    virtual std::string closing_note(const TaskEnd&, bool /*read_pass*/) { return ""; }

    // --record: the recorder watching the discovery; null where there is none.
    virtual DiscoveryRecorder* recorder() { return nullptr; }
};

// RunPc::run for a PC of type `Inner`: the guard calls it directly on the
// program's hot path.
template <typename Inner>
TaskEnd run_guarded(RunPc& self, Inner& inner, WriteGuard::Purpose purpose, const GuardedTask& task) {
    TaskEnd ended;
    inner.activate();
    GuardedPc<Inner> guarded(inner, purpose);
    try {
        ended.end.status = task(guarded);
    } catch (const Interrupted&) {
        // Below.
    } catch (const HostStop& stop) {
        ended.stop = PcStop{stop.status, false, stop.told, ""};
        ended.end.status = stop.status;
    } catch (const std::exception& fault) {
        ended.stop = self.stopped(fault);
        ended.end.status = ended.stop->status;
        ended.end.hang = ended.stop->hang;
    }
    if (const Interrupted* stop = guarded.interrupted()) {
        ended.end.interrupted = *stop;
        ended.end.status = 128 + stop->signal;
    }
    ended.entered = guarded.entered();
    return ended;
}

}  // namespace app

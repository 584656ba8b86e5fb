#include "app/run.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup.h"
#include "app/console.h"
#include "app/error_line.h"
#include "app/firmware_file.h"
#include "app/discovery_recorder.h"
#include "app/hardware.h"
#include "app/key_script.h"
#include "app/machine_file.h"
#include "app/outputs.h"
#include "app/pacing.h"
#include "app/position_answer.h"
#include "app/summary.h"
#include "app/verify.h"
#include "app/write_guard.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "sim/machine.h"

namespace app {

namespace {

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The demo PC, or the machine file's; drives in position order.
bool machine_config(const Options& options, sim::MachineConfig& config) {
    config = sim::demo_machine();
    if (options.machine) {
        std::string error;
        if (!load_machine_file(*options.machine, config, error)) {
            complain(error);
            return false;
        }
    }
    std::sort(config.drives.begin(), config.drives.end(),
              [](const sim::DriveConfig& a, const sim::DriveConfig& b) { return a.position < b.position; });
    return true;
}

// The keys the host types for the operator, if any.
LineSource scripted_keys(const Options& options, const std::optional<PositionAnswer>& answer) {
    if (options.keys) return script_lines(*options.keys);
    if (answer) return answer->lines();
    return {};
}

bool upgraded_any(const std::vector<DriveOutcome>& drives) {
    for (const DriveOutcome& drive : drives)
        if (drive.kind == DriveOutcome::Kind::Upgraded) return true;
    return false;
}

// Real time for a person at a terminal, so that each erase and write can be
// watched; scripts and logs run as fast as they can. Only a simulated clock
// can be paced.
std::unique_ptr<Pacer> pacer_for(const Options& options, RunPc& pc) {
    double speed = options.speed.value_or(OperatorConsole::interactive(options) ? 1.0 : 0.0);
    return speed > 0 && pc.machine() ? std::make_unique<Pacer>(pc.machine()->clock(), speed) : nullptr;
}

// The program on the PC (or the backup pass, the comparison of --verify,
// or the discovery that --record writes down), to its exit, an interrupt or
// a fault of the PC, each told.
TaskEnd run_task(RunPc& pc, const Options& options, const std::vector<std::uint8_t>& reference, RunSummary& summary,
                 std::string& recorded) {
    const GuardedTask task = [&](cdrw::Pc& guarded) {
        if (options.backup) return run_backup(guarded, {*options.backup, options.force}, options.program_argc());
        if (options.verify) return run_verify(guarded, *options.verify, reference, options.program_argc());
        if (DiscoveryRecorder* recorder = pc.recorder()) {
            int status = run_discovery(guarded);
            recorded = recorder->machine_file();
            return status;
        }
        return cdrw::run_program(guarded, options.program_argc());
    };
    const bool reads_only = options.backup || options.verify;
    TaskEnd ended = pc.run(reads_only ? WriteGuard::Purpose::Backup : WriteGuard::Purpose::Write, task);
    if (ended.stop) {
        std::fflush(stdout);
        complain(ended.stop->told);
        summary.cut_short(ended.stop->summary);
    }
    if (ended.end.interrupted) {
        std::fflush(stdout);
        std::string told = interrupted_text(*ended.end.interrupted);
        complain("cdrwupd: " + told);
        summary.cut_short(told);
    }
    return ended;
}

}  // namespace

int run(const Options& options) { return run_on(pc_row(options), options); }

int run_on(const PcRow& row, const Options& options) {
    PcPlan plan;
    if (row.machine_file && !machine_config(options, plan.machine.emplace())) return kHostError;
    // Before any output file is opened and before the drive (or any port).
    if (options.backup) {
        if (std::string refusal = backup_target_refusal({*options.backup, options.force}); !refusal.empty()) {
            complain(error_line(refusal));
            return kHostError;
        }
    }
    std::vector<std::uint8_t> reference;  // what --verify compares the flash with
    if (std::string error; options.verify && !read_verify_file(*options.verify, reference, error)) {
        complain(error);
        return kHostError;
    }

    OutputFiles outputs(options);
    if (std::string error; !outputs.open(plan.machine ? &*plan.machine : nullptr, error)) {
        complain(error);
        return kHostError;
    }
    BuiltPc built = row.build(options, plan);
    if (!built.pc) return built.status;
    RunPc& pc = *built.pc;
    outputs.attach_trace(pc.machine());

    std::unique_ptr<Pacer> pacer = pacer_for(options, pc);
    RunSummary summary([] { return static_cast<int>(cdrw::CurrentFlashDrive); });
    std::optional<PositionAnswer> answer;
    if (options.position) answer.emplace(*options.position);
    std::string recorded;
    TaskEnd ended;
    {
        OperatorConsole console(options, pc, summary, pacer.get(), scripted_keys(options, answer));
        if (qemupc::QemuPc* qemu = pc.qemu()) console.follow_qemu(*qemu);
        ended = run_task(pc, options, reference, summary, recorded);
        pc.after_run(ended);
        console.finish();
    }
    pc.tell_drives(summary);
    // The host's own say on a run the program ended normally, in the report too.
    std::string last_word;
    if (ended.end.status == 0 && !ended.end.interrupted) {
        if (answer) last_word = answer->unasked_refusal();
        if (!last_word.empty()) {
            ended.end.status = kHostError;  // the program found no drive to ask about
        } else if (options.require_upgrade && !upgraded_any(summary.drives())) {
            last_word = "cdrwupd: --require-upgrade: no drive was upgraded";
            ended.end.status = kNoDriveUpgraded;
        }
    }

    // What goes wrong from here is told, but the status stays the run's.
    bool recording_kept = outputs.finish(pc, ended.end, summary.drives(), recorded);
    std::fputs(summary_text(summary.drives(), outputs.written()).c_str(), stdout);
    std::fflush(stdout);
    const bool reads_only = options.backup || options.verify;
    std::fputs(pc.closing_note(ended, reads_only).c_str(), stderr);
    if (!last_word.empty()) complain(last_word);
    // An interrupt ends the process as it would have without the guard.
    if (ended.end.interrupted) end_with_signal(ended.end.interrupted->signal);
    return recording_kept ? ended.end.status : kHostError;
}

}  // namespace app

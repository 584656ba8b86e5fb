#include "app/run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "app/backup.h"
#include "app/console.h"
#include "app/machine_file.h"
#include "app/outputs.h"
#include "app/pacing.h"
#include "app/report.h"
#include "app/summary.h"
#include "app/write_guard.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "qemupc/qemu_pc.h"
#include "sim/atapi_drive.h"
#include "sim/machine.h"

namespace app {

namespace {

// A run stopped by a fault the simulated PC cannot carry on from (a farfree
// of a block it never handed out, say): not the program's own exit.
constexpr int kStoppedStatus = 4;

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

// The PC of the run: the simulated one, or with --qemu the simulated one with
// QEMU's IDE devices, QEMU kept for as long as this lives.
struct BuiltPc {
    std::unique_ptr<sim::Machine> simulated;
    std::unique_ptr<qemupc::QemuPc> qemu;
    sim::Machine* machine = nullptr;  // null: not built, and `failed` is the host's status
    int failed = 0;
};

BuiltPc build_machine(const Options& options, const sim::MachineConfig& config) {
    BuiltPc pc;
    const std::string name = options.machine ? *options.machine : "demo machine";
    try {
        if (options.qemu) {
            auto limit = options.qemu_limit_s ? std::chrono::milliseconds(std::llround(*options.qemu_limit_s * 1000))
                                              : qemupc::kConversationLimit;
            pc.qemu = std::make_unique<qemupc::QemuPc>(config, qemupc::kAnswerLimit, limit);
            for (const std::string& note : pc.qemu->notes()) complain("cdrwupd: --qemu: " + name + ": " + note);
            pc.machine = &pc.qemu->machine();
        } else {
            pc.simulated = std::make_unique<sim::Machine>(config);
            pc.machine = pc.simulated.get();
        }
    } catch (const qemupc::QemuError& e) {
        complain(std::string("cdrwupd: --qemu: ") + e.what());
        pc.failed = kStoppedStatus;
        return pc;
    } catch (const std::exception& e) {
        complain("cdrwupd: " + name + ": " + e.what());
        pc.failed = kHostError;
        return pc;
    }
    if (options.budget_s) pc.machine->clock().set_budget_ns(static_cast<std::uint64_t>(std::round(*options.budget_s * 1e9)));
    return pc;
}

// Real time for a person at a terminal, so that each erase and write can be
// watched; scripts and logs run as fast as they can.
std::unique_ptr<Pacer> pacer_for(const Options& options, sim::Clock& clock) {
    double speed = options.speed.value_or(OperatorConsole::interactive(options) ? 1.0 : 0.0);
    return speed > 0 ? std::make_unique<Pacer>(clock, speed) : nullptr;
}

// The program on the PC (or the backup pass), to its exit, a hang, a fault
// of the PC or an interrupt.
RunEnd run_to_end(sim::Machine& machine, const Options& options, RunSummary& summary) {
    RunEnd end;
    machine.activate();
    GuardedPc guarded(machine, options.backup ? WriteGuard::Purpose::Backup : WriteGuard::Purpose::Write);
    try {
        end.status = options.backup ? run_backup(guarded, {*options.backup, options.force}, options.program_argc())
                                    : cdrw::run_program(guarded, options.program_argc());
    } catch (const Interrupted&) {
        // Told below.
    } catch (const sim::Hang& stopped) {
        end.hang = true;
        end.status = kHangStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: ") + stopped.what());
        summary.cut_short("the run hung and was stopped");
    } catch (const qemupc::QemuError& fault) {
        end.status = kStoppedStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: --qemu: the run stopped: ") + fault.what());
        summary.cut_short(std::string("QEMU stopped the run: ") + fault.what());
    } catch (const std::exception& fault) {
        end.status = kStoppedStatus;
        std::fflush(stdout);
        complain(std::string("cdrwupd: the simulated PC stopped the run: ") + fault.what());
        summary.cut_short(std::string("the simulated PC stopped the run: ") + fault.what());
    }
    if (const Interrupted* stop = guarded.interrupted()) {
        end.interrupted = *stop;
        end.status = 128 + stop->signal;
        std::fflush(stdout);
        std::string told = interrupted_text(*stop);
        complain("cdrwupd: " + told);
        summary.cut_short(told);
    }
    return end;
}

}  // namespace

int run(const Options& options) {
    sim::MachineConfig config;
    if (!machine_config(options, config)) return kHostError;
    // Before any output file is opened and before the drive.
    if (options.backup) {
        if (std::string refusal = backup_target_refusal({*options.backup, options.force}); !refusal.empty()) {
            complain(refusal);
            return kHostError;
        }
    }

    OutputFiles outputs(options);
    if (std::string error; !outputs.open(config.drives, error)) {
        complain(error);
        return kHostError;
    }
    BuiltPc pc = build_machine(options, config);
    if (!pc.machine) return pc.failed;
    sim::Machine* machine = pc.machine;
    outputs.attach_trace(*machine);

    std::unique_ptr<Pacer> pacer = pacer_for(options, machine->clock());
    RunSummary summary([] { return static_cast<int>(cdrw::CurrentFlashDrive); });
    RunEnd end;
    {
        OperatorConsole console(options, *machine, summary, pacer.get());
        if (pc.qemu) console.follow_qemu(*pc.qemu);
        end = run_to_end(*machine, options, summary);
        console.finish();
    }

    // A drive left in upgrade mode (it ignored the leave) is no working drive yet.
    for (const sim::DriveConfig& drive : config.drives)
        if (auto* atapi = dynamic_cast<sim::AtapiDrive*>(machine->device(drive.position)); atapi && atapi->in_upgrade_mode())
            summary.still_in_upgrade_mode(drive.position);

    // What goes wrong from here is told, but the status stays the program's.
    outputs.finish(*machine, config.drives, end, summary.drives());
    std::fputs(summary_text(summary.drives(), outputs.written()).c_str(), stdout);
    std::fflush(stdout);
    // An interrupt ends the process as it would have without the guard.
    if (end.interrupted) end_with_signal(end.interrupted->signal);
    return end.status;
}

}  // namespace app

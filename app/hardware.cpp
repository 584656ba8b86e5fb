#include "app/hardware.h"

#include "app/backup.h"
#include "app/discovery_recorder.h"
#include "app/error_line.h"
#include "app/hardware_report.h"
#include "app/output_file.h"
#include "app/path_overlap.h"
#include "app/terminal.h"
#include "app/write_guard.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "driver/driver.h"
#include "driver/run.h"
#include "getver/getver.h"
#include "platform/dos.h"
#include "realpc/after_leave.h"
#include "realpc/hardware_checks.h"
#include "realpc/ide_controllers.h"
#include "realpc/real_pc.h"

namespace app {

namespace {

using cdrw::BYTE;
using cdrw::WORD;

void print_screen(const pckit::TextScreen& screen) {
    for (const std::string& row : screen.rows()) std::printf("%s\n", row.c_str());
}

bool no_drive_listed() {
    for (const cdrw::Drives& found : cdrw::found_drive)
        if (found.model_name[0] != '\0') return false;
    return true;
}

}  // namespace

std::string no_drive_note(const realpc::ChannelMap& channels, const std::vector<realpc::DiskController>& controllers) {
    std::string note = "cdrwupd: no drive answered on channel 1 (" + realpc::channel_ports_text(channels.channels[0]) +
                       ") or channel 2 (" + realpc::channel_ports_text(channels.channels[1]) +
                       "). This PC shows these controllers; give the --channel option of the one the drive is on:\n";
    return note + realpc::controllers_listing(controllers);
}

AfterLeaves look_after_leaves(realpc::PortBus& bus, const std::array<bool, 4>& entered) {
    // The normal firmware takes a second or two to come up; a drive that
    // still shows the ready status after one second stayed in upgrade mode.
    constexpr auto kRestartLimit = std::chrono::seconds(10);
    constexpr auto kSettle = std::chrono::seconds(1);
    AfterLeaves seen;
    for (std::size_t position = 0; position < entered.size(); ++position)
        if (entered[position]) seen[position] = realpc::look_after_leave(bus, static_cast<int>(position), kRestartLimit, kSettle);
    return seen;
}

int run_discovery(cdrw::Pc& pc) {
    cdrw::attach_pc(&pc);
    cdrw::reset_program_state();
    int status = 0;
    try {
        cdrw::getver();
        cdrw::restore_all_irq();
    } catch (const cdrw::ProgramExit& end) {  // no drive found: the program's own end
        status = end.status;
    }
    return status;
}

int run_on_hardware(const HardwareRun& run) {
    if (run.list_controllers) {
        std::fputs(realpc::controllers_listing(realpc::read_disk_controllers()).c_str(), stdout);
        return 0;
    }
    auto refuse = [](const std::string& problem) {
        std::fprintf(stderr, "%s\n", error_line(problem).c_str());
        return 2;
    };
    const BackupTarget backup{run.backup_path.value_or(""), run.backup_force};
    // FILE first: a refusal touches no port and truncates no report.
    if (run.backup_path) {
        if (std::string refusal = backup_target_refusal(backup); !refusal.empty()) return refuse(refusal);
    }
    std::vector<NamedPath> outputs, inputs;
    if (!run.report_path.empty()) outputs.push_back({"--report", run.report_path});
    if (run.backup_path) outputs.push_back({"--backup", *run.backup_path});
    if (!run.record_path.empty()) outputs.push_back({"--record", run.record_path});
    if (!run.image_path.empty()) inputs.push_back({"--image", run.image_path});
    if (std::string overlap = path_overlap(outputs, inputs); !overlap.empty()) return refuse(overlap);
    std::string problem;
    OutputFile report;
    if (!run.report_path.empty() && !report.open("--report", run.report_path, problem)) return refuse(problem);
    std::string refusal = realpc::hardware_refusal(run.channels);
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 2;
    }
    OutputFile record;
    if (!run.record_path.empty() && !record.open("--record", run.record_path, problem)) return refuse(problem);

    int status = 0;
    std::string recorded;
    std::optional<Interrupted> interrupted;
    std::array<bool, 4> entered{};
    AfterLeaves after_leave;
    bool ansi = isatty(STDOUT_FILENO);
    {
        TerminalMode terminal(STDIN_FILENO, TerminalMode::Kind::Raw);
        realpc::MappedPortBus mapped(realpc::cpu_port_bus(), run.channels);
        DiscoveryRecorder recorder(mapped);
        realpc::PortBus& bus = run.record_path.empty() ? static_cast<realpc::PortBus&>(mapped) : recorder;
        realpc::RealPc pc(bus, STDIN_FILENO, STDOUT_FILENO, ansi);
        {
            GuardedPc guarded(pc, run.backup_path ? WriteGuard::Purpose::Backup : WriteGuard::Purpose::Write);
            try {
                if (run.backup_path) {
                    status = run_backup(guarded, backup, run.argc);
                } else if (run.record_path.empty()) {
                    status = cdrw::run_program(guarded, run.argc);
                } else {
                    status = run_discovery(guarded);
                    recorded = recorder.machine_file();
                }
            } catch (const Interrupted&) {
                // Below, once the terminal is back.
            }
            if (const Interrupted* stop = guarded.interrupted()) interrupted = *stop;
            entered = guarded.entered();
        }
        // With the guard gone, an interrupt here ends the process at once.
        after_leave = look_after_leaves(mapped, entered);
        std::fflush(stdout);
        // Below the drawn screen, as a run on the simulated PC ends.
        if (ansi) {
            static constexpr char kBelowScreen[] = "\x1b[25;1H\n";
            (void)!write(STDOUT_FILENO, kBelowScreen, sizeof kBelowScreen - 1);  // without the string's NUL
        }
        if (run.screen) print_screen(pc.screen());
    }

    for (std::size_t position = 0; position < after_leave.size(); ++position)
        if (after_leave[position])
            std::printf("%s\n", realpc::after_leave_text(static_cast<int>(position), *after_leave[position]).c_str());
    if (report.is_open()) {
        report.write(hardware_report(interrupted ? 128 + interrupted->signal : status, interrupted, run.channels,
                                     after_leave));
        if (!report.commit(problem)) std::fprintf(stderr, "%s\n", error_line(problem).c_str());
    }
    if (!interrupted && !run.backup_path && no_drive_listed()) {
        std::fflush(stdout);
        std::fputs(no_drive_note(run.channels, realpc::read_disk_controllers()).c_str(), stderr);
    }
    if (interrupted) {
        std::fflush(stdout);
        std::fprintf(stderr, "cdrwupd: %s\n", interrupted_text(*interrupted).c_str());
        record.discard();  // a recording cut short is no machine file
        end_with_signal(interrupted->signal);
    }
    if (record.is_open()) {
        record.write(recorded);
        if (!record.commit(problem)) return refuse(problem);
        std::printf("Recorded the drives in %s\n", run.record_path.c_str());
    }
    return status;
}

}  // namespace app

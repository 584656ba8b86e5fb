// The PC with QEMU's IDE devices: a whole discovery of four positions (QEMU
// started and stopped with each run, as cdrwupd --qemu does), the failed
// upgrade-mode entry of a chosen drive, and one port access: a qtest round
// trip, or a repeat answered without one.
#include <benchmark/benchmark.h>

#include <exception>
#include <string>

#include "driver/run.h"
#include "qemupc/qemu_pc.h"

namespace {

sim::DriveConfig cd(int position, const char* revision) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Cdrom;
    drive.vendor = qemupc::kQemuVendor;
    drive.product = qemupc::kQemuProduct;
    drive.revision = revision;
    return drive;
}

sim::MachineConfig four_drives() {
    sim::MachineConfig config;
    config.drives = {cd(0, "Y.1W"), cd(1, "Y.2W"), cd(2, "D.3B"), cd(3, "y.2w")};
    return config;
}

void BM_QemuDiscoveryOfFourPositions(benchmark::State& state) {
    const sim::MachineConfig config = four_drives();
    for (auto _ : state) {
        try {
            qemupc::QemuPc qemu(config);
            qemu.machine().keyboard().set_script("q\r");  // listed, then refused: no upgrade
            qemu.machine().activate();
            cdrw::run_program(qemu.machine(), 1);
            if (qemu.machine().screen().text().find("[4] : ") == std::string::npos) {
                state.SkipWithError("four drives were not listed");
                return;
            }
            state.counters["qemu_commands"] = static_cast<double>(qemu.qemu_commands());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// A fitting drive chosen: QEMU's drive has no upgrade mode, so the program
// waits out its time limits at the entry and ends with 254. At the default
// port cycle that is some ten million port accesses.
void BM_QemuEntryFailureOfAChosenDrive(benchmark::State& state) {
    sim::MachineConfig config;
    config.drives = {cd(1, "Y.1W")};
    for (auto _ : state) {
        try {
            qemupc::QemuPc qemu(config);
            qemu.machine().keyboard().set_script("1\r");
            qemu.machine().activate();
            int status = cdrw::run_program(qemu.machine(), 1);
            if (status != 254) {
                state.SkipWithError(("status " + std::to_string(status) + ", not 254").c_str());
                return;
            }
            state.counters["qemu_commands"] = static_cast<double>(qemu.qemu_commands());
            state.counters["virtual_s"] = static_cast<double>(qemu.machine().clock().now()) / 1e9;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// A Status read asked of QEMU (one round trip), and the same read repeated
// and answered without QEMU.
void BM_QemuPortAccess(benchmark::State& state) {
    try {
        qemupc::QemuPc qemu(four_drives(), qemupc::kAnswerLimit, qemupc::kConversationLimit,
                            state.range(0) ? qemupc::Repeats::AnsweredHere : qemupc::Repeats::AskQemu);
        for (auto _ : state) benchmark::DoNotOptimize(qemu.machine().inb(0x1F7));
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace

BENCHMARK(BM_QemuDiscoveryOfFourPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QemuEntryFailureOfAChosenDrive)->Unit(benchmark::kSecond);
BENCHMARK(BM_QemuPortAccess)->ArgName("answered_here")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

// The write guard in front of the simulated PC, in process: interrupts are
// raised at chosen points of the run (a console text, a port write, a state
// of the drive or of the program, then a delay of virtual time), so every
// run is the same and what the guard said can be held against what the run
// then did, on the same virtual clock.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/write_guard.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "image/image.h"
#include "sim/atapi_drive.h"
#include "sim/flash_chip.h"
#include "sim/machine.h"
#include "harness/scenario.h"

namespace guarded_write {

using sim::kNsPerMs;
using sim::kNsPerSecond;

const std::string kPrompt = "Please slect one dirve for upgrade ( q : quit ) : ";
const std::string kWarning = "Drive being written: stopping now leaves it unusable. Done in about ";
const std::string kStoppedMidWrite = "Stopped: the drive was reset mid-write and must be flashed again.";
const std::string kStoppedUnwritten = "Stopped: nothing was written, the drive keeps its firmware.";

// Where the interrupts go out: `delay_ns` after the first of these holds.
struct Trigger {
    std::string text = {};                        // a console text with this in it (raised as it is printed)
    std::function<bool(sim::Machine&)> when = {};  // asked every millisecond
    int command = -1;                           // a write of this to channel 1's Command register
    std::uint64_t delay_ns = 0;
    int signal = SIGTERM;
    int count = 1;  // raised together: three force the stop
};

struct GuardedRun {
    std::unique_ptr<sim::Machine> machine;
    std::optional<app::Interrupted> stop;
    int status = -1;
    std::string console;
    std::uint64_t raised_ns = 0;  // 0: never raised
    std::uint64_t ended_ns = 0;

    sim::AtapiDrive& drive(int position) const { return dynamic_cast<sim::AtapiDrive&>(*machine->device(position)); }
    // The seconds the warning gave, or -1.
    int estimate() const {
        std::size_t at = console.find(kWarning);
        return at == std::string::npos ? -1 : std::stoi(console.substr(at + kWarning.size()));
    }
    double seconds_after_raise() const { return static_cast<double>(ended_ns - raised_ns) / kNsPerSecond; }
};

GuardedRun run_guarded(const sim::MachineConfig& config, const std::string& keys, const Trigger& trigger) {
    GuardedRun run;
    run.machine = std::make_unique<sim::Machine>(config);
    sim::Machine& pc = *run.machine;
    pc.activate();
    pc.keyboard().set_script(keys);

    bool armed = false;
    sim::Timer fire([&] {
        pc.set_trace({});
        run.raised_ns = pc.clock().now();
        for (int i = 0; i < trigger.count; ++i) std::raise(trigger.signal);
    });
    auto arm = [&] {
        if (armed) return;
        armed = true;
        if (trigger.delay_ns == 0) {
            run.raised_ns = pc.clock().now();
            for (int i = 0; i < trigger.count; ++i) std::raise(trigger.signal);
        } else {
            pc.clock().arm_in(fire, trigger.delay_ns);
        }
    };
    std::function<void()> ask;
    sim::Timer poll([&] { ask(); });
    ask = [&] {
        if (trigger.when(pc)) arm();
        else pc.clock().arm_in(poll, kNsPerMs);
    };
    if (trigger.when) pc.clock().arm_in(poll, kNsPerMs);
    if (trigger.command >= 0) {
        pc.set_trace([&](const sim::BusAccess& access) {
            if (access.write && access.port == 0x1F7 && access.value == trigger.command) arm();
        });
    }
    pc.screen().set_console_sink([&](std::string_view text) {
        run.console += text;
        if (!trigger.text.empty() && text.find(trigger.text) != std::string_view::npos) arm();
    });

    {
        app::GuardedPc guarded(pc);
        try {
            run.status = cdrw::run_program(guarded, 1);
        } catch (const app::Interrupted& stop) {
            run.stop = stop;
        }
    }
    run.ended_ns = pc.clock().now();
    pc.clock().disarm(fire);
    pc.clock().disarm(poll);
    pc.set_trace({});
    pc.screen().set_console_sink({});
    return run;
}

bool write_buffers_staged() {
    for (const cdrw::BYTE* buffer : cdrw::_ppbWBuf)
        if (buffer) return true;
    return false;
}

// The final read-back has begun: the first window staged again with the
// last one's start address still set.
bool reading_back(sim::Machine&) {
    return cdrw::_dStartAddr == 3 * cdrw::kWindowSize && cdrw::dFLPos == cdrw::kWindowSize && write_buffers_staged();
}

sim::MachineConfig one_drive(sim::DriveFaults faults = {}) {
    sim::DriveConfig drive = scenario::cdrw(1);
    drive.faults = faults;
    return scenario::machine({drive});
}

// The drive and its flash as the machine starts them.
std::vector<std::uint8_t> flash_at_start(const sim::MachineConfig& config, int position) {
    sim::Machine fresh(config);
    return dynamic_cast<sim::AtapiDrive&>(*fresh.device(position)).chip()->contents();
}

// One interrupt during the write: the write goes on to its end, and the run
// ends with that signal once the drive has left upgrade mode, before the
// next prompt: the second fitting drive is never touched.
TEST(GuardedWrite, OneInterruptDuringTheWriteEndsTheRunOnceTheDriveHasLeft) {
    GuardedRun run = run_guarded(sim::demo_machine(), "1\r3\r", {.text = "Bank1 Ok!", .delay_ns = kNsPerSecond});
    ASSERT_TRUE(run.stop.has_value()) << run.console;
    EXPECT_EQ(run.stop->signal, SIGTERM);
    EXPECT_EQ(run.stop->where, "after upgrade mode");
    EXPECT_FALSE(run.stop->forced);
    EXPECT_EQ(app::interrupted_text(*run.stop),
              "interrupted by SIGTERM after upgrade mode; it came during the write, which was let finish first");
    EXPECT_EQ(scenario::occurrences(run.console, kWarning), 1) << run.console;
    EXPECT_EQ(scenario::occurrences(run.console, kPrompt), 1) << run.console;

    EXPECT_EQ(run.drive(1).chip()->contents(), scenario::packed_firmware());
    EXPECT_FALSE(run.drive(1).in_upgrade_mode());
    EXPECT_EQ(run.drive(3).upgrade_entries(), 0);
    const sim::FlashCounters& untouched = run.drive(3).chip()->counters();
    EXPECT_EQ(untouched.page_writes + untouched.byte_programs + untouched.chip_erases + untouched.sector_erases, 0u);
    EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
}

// The warning starts on a row of its own, says what three interrupts do,
// and the progress goes on below it.
TEST(GuardedWrite, TheWarningIsTwoRowsOfItsOwnAndSaysWhatForcesTheStop) {
    GuardedRun run = run_guarded(one_drive(), "1\r", {.text = "Bank0 Ok!", .delay_ns = 2 * kNsPerSecond});
    ASSERT_TRUE(run.stop.has_value());
    std::vector<std::string> rows = run.machine->screen().rows();
    std::size_t row = 0;
    while (row < rows.size() && rows[row].rfind(kWarning, 0) != 0) ++row;
    ASSERT_LT(row + 1, rows.size()) << run.machine->screen().text();
    EXPECT_NE(rows[row - 1].find("Updating....."), std::string::npos) << run.machine->screen().text();
    EXPECT_EQ(rows[row + 1], "then the run ends. Three interrupts within 5 s force the stop now.");
}

// The warning's time to go, against the time the run then took to leave
// upgrade mode (the one fitting drive's leave ends the run), in each phase
// of the write and for both write methods.
struct EstimateCase {
    const char* name;
    const char* chip;
    Trigger trigger;
};

class Estimate : public ::testing::TestWithParam<EstimateCase> {};

TEST_P(Estimate, HoldsInEveryPhase) {
    GuardedRun run = run_guarded(scenario::machine({scenario::cdrw(1, "Y.1W", GetParam().chip)}), "1\r", GetParam().trigger);
    ASSERT_GT(run.raised_ns, 0u);
    EXPECT_EQ(run.drive(1).chip()->contents(), scenario::packed_firmware());
    const double actual = run.seconds_after_raise();
    const int said = run.estimate();
    ASSERT_GT(said, 0) << run.console;
    EXPECT_NEAR(said, actual, std::max(2.0, 0.25 * actual)) << "said " << said << " s, took " << actual << " s";
}

constexpr char kByteProgram[] = "SST(SST39SF020)";
constexpr char kPageWrite[] = "W29C020CP";

INSTANTIATE_TEST_SUITE_P(
    Phases, Estimate,
    ::testing::Values(
        EstimateCase{"first_erase", kByteProgram, {.text = "\nErasing", .delay_ns = 100 * kNsPerMs}},
        EstimateCase{"early_programming", kByteProgram, {.text = "Updating", .delay_ns = 500 * kNsPerMs}},
        EstimateCase{"between_windows", kByteProgram, {.text = "Bank2 Ok!"}},
        EstimateCase{"second_window", kByteProgram, {.text = "Bank0 Ok!", .delay_ns = 3 * kNsPerSecond}},
        EstimateCase{"read_back_begun", kByteProgram, {.when = reading_back, .delay_ns = 300 * kNsPerMs}},
        EstimateCase{"read_back_last_window", kByteProgram, {.when = reading_back, .delay_ns = 2300 * kNsPerMs}},
        EstimateCase{"page_write_early", kPageWrite, {.text = "Updating", .delay_ns = 500 * kNsPerMs}},
        EstimateCase{"page_write_third_window", kPageWrite, {.text = "Bank1 Ok!", .delay_ns = 2 * kNsPerSecond}}),
    [](const ::testing::TestParamInfo<EstimateCase>& param) { return std::string(param.param.name); });

// Until the first write cycle can reach the chip nothing has been written:
// one interrupt then takes the drive out of upgrade mode and ends the run,
// and nothing says the drive was written or must be flashed again. Once the
// erase has gone out, a forced stop does say so.
struct BeforeWriteCase {
    const char* name;
    Trigger trigger;
    bool mid_write;
};

class StopInUpgradeMode : public ::testing::TestWithParam<BeforeWriteCase> {};

TEST_P(StopInUpgradeMode, SaysWhetherAnythingWasWritten) {
    const sim::MachineConfig config = one_drive();
    GuardedRun run = run_guarded(config, "1\r", GetParam().trigger);
    ASSERT_TRUE(run.stop.has_value()) << run.console;
    EXPECT_EQ(run.stop->where, "in upgrade mode");
    EXPECT_EQ(run.stop->forced, GetParam().mid_write);
    EXPECT_FALSE(run.drive(1).in_upgrade_mode());
    EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
    const sim::FlashCounters& done = run.drive(1).chip()->counters();
    if (GetParam().mid_write) {
        EXPECT_EQ(scenario::occurrences(run.console, kStoppedMidWrite), 1) << run.console;
        EXPECT_EQ(app::interrupted_text(*run.stop), "interrupted by SIGTERM in upgrade mode; the drive must be flashed again");
        EXPECT_GT(done.sector_erases, 0u);
        return;
    }
    EXPECT_EQ(scenario::occurrences(run.console, kStoppedUnwritten), 1) << run.console;
    EXPECT_EQ(run.console.find("flashed again"), std::string::npos) << run.console;
    EXPECT_EQ(run.console.find("being written"), std::string::npos) << run.console;
    EXPECT_EQ(app::interrupted_text(*run.stop),
              "interrupted by SIGTERM in upgrade mode; nothing was written, and the drive was taken out of upgrade mode");
    EXPECT_EQ(done.sector_erases + done.chip_erases + done.byte_programs + done.page_writes, 0u);
    EXPECT_EQ(run.drive(1).chip()->contents(), flash_at_start(config, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StopInUpgradeMode,
    ::testing::Values(
        // Busy going into upgrade mode: the leave waits until the drive takes it.
        BeforeWriteCase{"entering", {.command = 0x80, .delay_ns = 50 * kNsPerMs}, false},
        // Ready, before and during the chip's identification.
        BeforeWriteCase{"identifying", {.when = [](sim::Machine& pc) {
                                           return dynamic_cast<sim::AtapiDrive&>(*pc.device(1)).in_upgrade_mode();
                                       }},
                        false},
        // The erase announced, its first command not yet out.
        BeforeWriteCase{"erase_announced", {.text = "\nErasing"}, false},
        // One sector erased: three interrupts force the stop.
        BeforeWriteCase{"first_sector_erased",
                        {.when =
                             [](sim::Machine& pc) {
                                 return dynamic_cast<sim::AtapiDrive&>(*pc.device(1)).chip()->counters().sector_erases >
                                        0;
                             },
                         .count = 3},
                        true}),
    [](const ::testing::TestParamInfo<BeforeWriteCase>& param) { return std::string(param.param.name); });

// A wait in upgrade mode is no reason to hold a stop back: a drive that never
// shows the ready status is taken out of upgrade mode at the next poll of
// its ready wait, one interrupt or three.
class StopInTheReadyWait : public ::testing::TestWithParam<int> {};

TEST_P(StopInTheReadyWait, ComesWithinOnePoll) {
    sim::DriveFaults faults;
    faults.window_never_ready = true;
    GuardedRun run = run_guarded(one_drive(faults), "1\r",
                          {.when = [](sim::Machine& pc) {
                               return dynamic_cast<sim::AtapiDrive&>(*pc.device(1)).in_upgrade_mode();
                           },
                           .signal = SIGINT,
                           .count = GetParam()});
    ASSERT_TRUE(run.stop.has_value()) << run.console;
    EXPECT_EQ(run.stop->signal, SIGINT);
    EXPECT_EQ(run.stop->where, "in upgrade mode");
    EXPECT_FALSE(run.stop->forced);
    EXPECT_LT(run.ended_ns - run.raised_ns, kNsPerMs);
    EXPECT_FALSE(run.drive(1).in_upgrade_mode());
    EXPECT_EQ(run.drive(1).upgrade_leaves(), 1);
}

INSTANTIATE_TEST_SUITE_P(Interrupts, StopInTheReadyWait, ::testing::Values(1, 3));

}  // namespace guarded_write

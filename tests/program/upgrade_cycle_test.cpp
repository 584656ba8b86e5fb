// The upgrade cycle as a whole: one cycle per fitting drive, the prompt each
// time, and an error in a later cycle ending the run at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/atapi_drive.h"
#include "harness/scenario.h"

namespace {

using scenario::cdrw;
using scenario::machine;

const char kPrompt[] = "Please slect one dirve for upgrade ( q : quit ) : ";

sim::AtapiDrive& drive_at(scenario::Result& run, int position) {
    return dynamic_cast<sim::AtapiDrive&>(*run.machine->device(position));
}

bool holds_image(sim::AtapiDrive& drive) {
    const std::vector<std::uint8_t>& image = scenario::packed_firmware();
    return std::equal(image.begin(), image.end(), drive.chip()->contents().begin());
}

TEST(DemoPc, UpgradesBothFittingDrives) {
    scenario::Result run = scenario::run(sim::demo_machine(), "1\r3\r");
    ASSERT_EQ(run.status, 0) << run.screen();
    EXPECT_EQ(scenario::occurrences(run.console, kPrompt), 2);
    sim::AtapiDrive& sst = drive_at(run, 1);
    sim::AtapiDrive& winbond = drive_at(run, 3);
    EXPECT_TRUE(holds_image(sst));
    EXPECT_TRUE(holds_image(winbond));
    EXPECT_EQ(sst.chip()->counters().sector_erases, 64u);  // 4 KB sectors, four windows
    EXPECT_EQ(winbond.chip()->counters().sector_erases + winbond.chip()->counters().chip_erases, 0u);
    EXPECT_EQ(winbond.chip()->counters().page_writes, 2048u);
    EXPECT_FALSE(sst.in_upgrade_mode());
    EXPECT_FALSE(winbond.in_upgrade_mode());

    char finished[32];
    std::snprintf(finished, sizeof finished, "Finished!(%04X)", scenario::firmware_checksum());
    std::vector<std::string> rows = run.rows();
    std::vector<std::string> tail;
    for (const std::string& row : rows)
        if (row.starts_with("Updating")) tail.push_back(row);
    EXPECT_EQ(tail, (std::vector<std::string>{"Updating.....Bank0 Ok!", "Updating.....Bank1 Ok!",
                                              "Updating.....Bank2 Ok!", std::string("Updating.....") + finished}));
    EXPECT_TRUE(run.screen_has(std::string("Updating.....") + finished + "\n\n>>> Please REBOOT your PC !"));
}

TEST(UpgradeCycle, OneCyclePerFittingDriveWhateverIsChosen) {
    struct Case {
        const char* name;
        std::vector<sim::DriveConfig> drives;
        const char* keys;
        int prompts;
    };
    const Case cases[] = {
        {"one", {cdrw(0)}, "1\r", 1},
        {"two", {cdrw(0), cdrw(2, "Y.2W")}, "2\r1\r", 2},
        {"three_same_drive", {cdrw(0), cdrw(1, "Y.2W"), cdrw(3, "Y.3W")}, "2\r2\r2\r", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario::Result run = scenario::run(machine(c.drives), c.keys);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(scenario::occurrences(run.console, kPrompt), c.prompts);
        EXPECT_EQ(scenario::occurrences(run.console, "Finished!("), c.prompts);
        EXPECT_EQ(scenario::occurrences(run.console, ">>> Please REBOOT your PC !"), 1);
    }
}

TEST(UpgradeCycle, ErrorInALaterCycleEndsTheRun) {
    sim::DriveConfig broken = cdrw(2, "Y.2W");
    broken.faults.window_never_ready = true;
    scenario::Result run = scenario::run(machine({cdrw(0), broken, cdrw(3, "Y.3W")}), "1\r2\r3\r");
    EXPECT_EQ(run.status, 254);
    EXPECT_EQ(scenario::occurrences(run.console, kPrompt), 2);
    EXPECT_TRUE(run.screen_has("ERR:fail to initial IDE port, check the IDE port!"));
    EXPECT_TRUE(holds_image(drive_at(run, 0)));
    EXPECT_FALSE(holds_image(drive_at(run, 3)));
    EXPECT_EQ(run.machine->heap().blocks_held(), 0u);
}

TEST(UpgradeCycle, KeysPressedWhileTheDriveIsWaitedOnAreDiscarded) {
    // The operator leans on the keyboard during the first upgrade; the second
    // prompt must still wait for its own answer.
    bool pressed = false;
    scenario::Result run = scenario::run(machine({cdrw(0), cdrw(1, "Y.2W")}), "1\rq\r", 1, [&](sim::Machine& pc) {
        pc.set_trace([&](const sim::BusAccess& access) {
            // At the first upgrade-mode entry command, "2" and Enter are pressed.
            if (!pressed && access.write && access.port == 0x1F7 && access.value == 0x80) {
                pc.keyboard().press("2\r");
                pressed = true;
            }
        });
    });
    EXPECT_TRUE(pressed);
    EXPECT_EQ(run.machine->keyboard().keys_left(), 0u);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(scenario::occurrences(run.console, kPrompt), 2);
    EXPECT_EQ(scenario::occurrences(run.console, "Finished!("), 1);
    EXPECT_TRUE(run.console_has("Your choice is not in the above list."));
}

}  // namespace

namespace {

TEST(UpgradeCycle, DiskInterruptLeftOverFromTheLastCycleIsNotTakenForTheDrives) {
    // The hard disk at position 0 aborts every DEVICE RESET with an
    // interrupt. In a second cycle that interrupt waits, latched, behind the
    // masked line until the first wait on the channel opens it, while the
    // drive beside the disk is still busy with the PACKET command. On a fast
    // bus it arrives before the drive asks for the packet.
    for (std::uint64_t cycle_ns : {1000u, 250u, 100u}) {
        SCOPED_TRACE(cycle_ns);
        sim::MachineConfig demo = sim::demo_machine();
        demo.port_cycle_ns = cycle_ns;
        scenario::Result run = scenario::run(demo, "1\r3\r");
        EXPECT_EQ(run.status, 0) << run.screen();
        EXPECT_EQ(scenario::occurrences(run.console, "there are 3 drives"), 2);
        EXPECT_TRUE(holds_image(drive_at(run, 1)));
        EXPECT_TRUE(holds_image(drive_at(run, 3)));
    }
}

}  // namespace

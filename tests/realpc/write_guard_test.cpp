// The guarded write on the real PC backend: interrupts sent while the drive
// is in upgrade mode, and outside it, over the simulated PC's drive and chip.
// The interrupts are sent at chosen moments of the run (the chip's
// programming so far, a given access), so every run is the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/hardware.h"
#include "app/hardware_report.h"
#include "app/write_guard.h"
#include "driver/run.h"
#include "harness/scenario.h"
#include "realpc/real_pc.h"
#include "sim/devices.h"
#include "sim/faulty_drive.h"
#include "tests/realpc/machine_port_bus.h"

namespace {

using realpc::RealPc;

bool is_write(const sim::BusAccess& access, std::uint16_t port, std::uint16_t value) {
    return access.write && access.port == port && access.value == value;
}

class WriteGuardOnRealPc : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(keys), 0);
        ASSERT_EQ(write(keys[1], "1\r", 2), 2);
        close(keys[1]);
    }
    void TearDown() override { close(keys[0]); }

    // A fitting CD-RW drive at position 0, behind the fault decorator.
    sim::FaultyDrive& attach_drive(const sim::DriveConfig& config = scenario::cdrw(0, "Y.1W")) {
        auto faulty = std::make_unique<sim::FaultyDrive>(sim::make_ide_device(config, machine.clock()));
        sim::FaultyDrive& attached = *faulty;
        machine.attach(config.position, std::move(faulty));
        return attached;
    }

    // Runs the program; the Interrupted that ended it, if one did.
    std::optional<app::Interrupted> run(std::string& screen) {
        RealPc pc(bus, keys[0], -1, false, bus);
        std::optional<app::Interrupted> stop;
        {
            app::GuardedPc guarded(pc);
            try {
                cdrw::run_program(guarded, 1);
            } catch (const app::Interrupted& interrupted) {
                stop = interrupted;
            }
        }
        screen = pc.screen().text();
        return stop;
    }

    // Where in the log the entry command went out, and the leave after it; -1 for none.
    long entry_at() const {
        for (std::size_t i = 0; i < bus.log.size(); ++i)
            if (is_write(bus.log[i], 0x1F7, 0x80)) return static_cast<long>(i);
        return -1;
    }
    long leave_at() const {
        for (std::size_t i = static_cast<std::size_t>(std::max(entry_at(), 0L)); i < bus.log.size(); ++i)
            if (is_write(bus.log[i], 0x1F7, 0x81)) return static_cast<long>(i);
        return -1;
    }
    long writes_after(long at) const {
        long writes = 0;
        for (std::size_t i = static_cast<std::size_t>(at) + 1; i < bus.log.size(); ++i) writes += bus.log[i].write;
        return writes;
    }

    sim::Machine machine;
    hwtest::MachinePortBus bus{machine};
    int keys[2] = {-1, -1};
};

TEST_F(WriteGuardOnRealPc, OneInterruptWarnsAndTheWriteGoesOnThreeForceAStopWithTheDriveReset) {
    sim::FaultyDrive& drive = attach_drive();
    const sim::FlashChip& chip = *drive.chip();
    bus.keep_log();
    int sent = 0;
    bus.on_access = [&](std::size_t, const sim::BusAccess&) {
        const std::uint64_t programmed = chip.counters().byte_programs;
        // The write has begun. Long after it the write still runs: then two more at once.
        if (sent == 0 && programmed >= 100) {
            std::raise(SIGINT);
            ++sent;
        } else if (sent == 1 && programmed >= 200) {
            std::raise(SIGTERM);
            ++sent;
        } else if (sent == 2) {
            std::raise(SIGINT);
            ++sent;
        }
    };
    std::string screen;
    std::optional<app::Interrupted> stop = run(screen);
    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->forced);
    EXPECT_EQ(stop->signal, SIGINT);
    EXPECT_EQ(stop->where, "in upgrade mode");
    EXPECT_EQ(sent, 3);  // the write went on after the first
    EXPECT_NE(screen.find("Drive being written: stopping now leaves it unusable. Done in about "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Stopped: the drive was reset mid-write and must be flashed again."),
              std::string::npos)
        << screen;
    // The leave went out right after the third interrupt, and nothing was
    // written to the drive after it.
    EXPECT_FALSE(drive.drive().in_upgrade_mode());
    EXPECT_EQ(drive.drive().upgrade_leaves(), 1);
    const long leave = leave_at();
    ASSERT_GE(leave, 0);
    EXPECT_EQ(writes_after(leave), 0);
    // ... and between two window operations: the last write before the
    // leave's three is no part of an address phase.
    std::vector<sim::BusAccess> writes;
    for (long i = 0; i < leave - 2; ++i)
        if (bus.log[static_cast<std::size_t>(i)].write) writes.push_back(bus.log[static_cast<std::size_t>(i)]);
    ASSERT_FALSE(writes.empty());
    const sim::BusAccess& before = writes.back();
    EXPECT_TRUE(before.port != 0x1F1 && before.port != 0x1F4 && before.port != 0x1F5 &&
                !(before.port == 0x1F2 && (before.value & 0x7F) == 0x15))
        << std::hex << before.port << " " << before.value;
}

TEST_F(WriteGuardOnRealPc, OutsideUpgradeModeAnInterruptEndsTheRunAtOnce) {
    // The first DEVICE RESET of the discovery.
    sim::FaultyDrive& drive = attach_drive();
    bus.keep_log();
    long sent_at = -1;
    bus.on_access = [&](std::size_t index, const sim::BusAccess& access) {
        if (sent_at < 0 && is_write(access, 0x1F7, 0x08)) {
            sent_at = static_cast<long>(index);
            std::raise(SIGHUP);
        }
    };
    std::string screen;
    std::optional<app::Interrupted> stop = run(screen);
    ASSERT_TRUE(stop.has_value());
    EXPECT_FALSE(stop->forced);
    EXPECT_EQ(stop->signal, SIGHUP);
    EXPECT_EQ(stop->where, "before upgrade mode");
    ASSERT_GE(sent_at, 0);
    EXPECT_EQ(bus.log.size(), static_cast<std::size_t>(sent_at) + 1);  // not one more port access
    EXPECT_EQ(drive.drive().upgrade_entries(), 0);
}

// The window stops showing ready in the middle of the write: the program's
// ready wait would poll for ten seconds; three interrupts stop it at once,
// between two polls, and the drive is taken out of upgrade mode.
TEST_F(WriteGuardOnRealPc, ThreeInterruptsStopAWaitInsideTheWindowWithinOnePoll) {
    sim::FaultyDrive& drive = attach_drive();
    const sim::FlashChip& chip = *drive.chip();
    bool unready = false;
    drive.before_write = [&](int, std::uint8_t) {
        if (!unready && chip.counters().byte_programs >= 100) {  // well inside the write
            drive.hold_status(0x50);
            unready = true;
        }
    };
    bus.keep_log();
    long raised_at = -1;
    bus.on_access = [&](std::size_t index, const sim::BusAccess& access) {
        // The first Status read that shows the window gone.
        if (unready && raised_at < 0 && !access.write && access.port == 0x1F7 && access.value == 0x50) {
            raised_at = static_cast<long>(index);
            for (int i = 0; i < 3; ++i) std::raise(SIGINT);
        }
    };
    std::string screen;
    std::optional<app::Interrupted> stop = run(screen);
    ASSERT_TRUE(stop.has_value()) << screen;
    EXPECT_TRUE(stop->forced);
    EXPECT_EQ(stop->where, "in upgrade mode");
    EXPECT_EQ(drive.drive().upgrade_leaves(), 1);
    const long leave = leave_at();
    ASSERT_GE(raised_at, 0);
    ASSERT_GE(leave, 0);
    // The leave's three writes follow one round of the wait: Drive/Head, Status.
    EXPECT_EQ(leave - raised_at, 2 + 3) << screen;
    EXPECT_EQ(bus.log[static_cast<std::size_t>(leave) - 3].port, 0x1F7);  // a Status poll came before it
    EXPECT_FALSE(bus.log[static_cast<std::size_t>(leave) - 3].write);
}

// After the run the host looks at each drive the run put into upgrade mode:
// one that left answers with its ATAPI signature, one that ignored the leave
// still shows the upgrade-mode status, and the report says which.
class AfterTheLeave : public WriteGuardOnRealPc, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterTheLeave, TheHostSaysWhatTheDriveShows) {
    const bool ignores = GetParam();
    sim::DriveConfig config = scenario::cdrw(0, "Y.1W");
    config.faults.ignore_leave = ignores;
    attach_drive(config);
    // Before any write: one interrupt takes the drive out of upgrade mode.
    bus.keep_log();
    long entry = -1;
    bus.on_access = [&](std::size_t index, const sim::BusAccess& access) {
        if (entry < 0 && is_write(access, 0x1F7, 0x80)) entry = static_cast<long>(index);
        if (entry >= 0 && static_cast<long>(index) == entry + 5) std::raise(SIGTERM);
    };
    RealPc pc(bus, keys[0], -1, false, bus);
    std::array<bool, 4> entered{};
    {
        app::GuardedPc guarded(pc);
        EXPECT_THROW(cdrw::run_program(guarded, 1), app::Interrupted);
        entered = guarded.entered();
    }
    EXPECT_EQ(entered, (std::array<bool, 4>{true, false, false, false}));
    bus.stop_log();
    app::AfterLeaves seen = app::look_after_leaves(bus, entered);
    ASSERT_TRUE(seen[0].has_value());
    EXPECT_FALSE(seen[1] || seen[2] || seen[3]);
    EXPECT_EQ(seen[0]->seen, ignores ? realpc::AfterLeave::Seen::UpgradeMode : realpc::AfterLeave::Seen::AtapiDrive);
    std::string told = realpc::after_leave_text(0, *seen[0]);
    EXPECT_NE(told.find(ignores ? "still in upgrade mode" : "answers as an ATAPI drive again"), std::string::npos) << told;

    nlohmann::json report = nlohmann::json::parse(app::hardware_report(0, std::nullopt, realpc::ChannelMap{}, seen));
    ASSERT_EQ(report["drives"].size(), 1u);
    EXPECT_EQ(report["drives"][0]["in_upgrade_mode"], ignores);
    EXPECT_EQ(report["drives"][0]["after_leave"]["seen"], ignores ? "upgrade mode" : "atapi drive");
}

INSTANTIATE_TEST_SUITE_P(LeaveObeyedOrIgnored, AfterTheLeave, ::testing::Bool());

}  // namespace

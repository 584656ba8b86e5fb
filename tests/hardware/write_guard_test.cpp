// The guarded write on the real PC backend: interrupts sent while the drive
// is in upgrade mode, and outside it, over the stand-in for the port
// instructions. The stand-in shows the upgrade-mode ready status from the
// entry command to the leave command, and sends the interrupts itself at
// chosen accesses, so every run is the same.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/hardware.h"
#include "app/hardware_report.h"
#include "app/write_guard.h"
#include "driver/run.h"
#include "realpc/real_pc.h"
#include "tests/hardware/fake_ide_bus.h"

namespace {

using realpc::RealPc;

class UpgradeModeBus final : public realpc::PortBus {
public:
    explicit UpgradeModeBus(fake::IdeBus& inner) : inner_(inner) {}

    std::function<void(long access_in_upgrade_mode)> on_access;  // from the entry on
    bool in_upgrade_mode = false;
    bool entered = false;
    long leave_at = -1;  // index in the log of the leave command after the entry
    long writes_after_leave = 0;
    // From the first Status read at or after this access in upgrade mode on,
    // Status shows 0x50: the window is gone. `on_unready` is called then.
    long unready_from = -1;
    std::function<void()> on_unready;
    bool ignore_leave = false;  // the drive stays in upgrade mode

    std::uint8_t inb(std::uint16_t port) override {
        step();
        if (in_upgrade_mode && (port == 0x1F7 || port == 0x3F6)) {
            inner_.inb(port);  // logged
            if (!unready_ && unready_from >= 0 && upgrade_accesses_ > unready_from) {
                unready_ = true;
                if (on_unready) on_unready();
            }
            return unready_ ? 0x50 : 0x70;
        }
        return inner_.inb(port);
    }
    void outb(std::uint16_t port, std::uint8_t value) override {
        step();
        if (leave_at >= 0) ++writes_after_leave;
        inner_.outb(port, value);
        if (port == 0x1F7 && value == 0x80) in_upgrade_mode = entered = true;
        if (port == 0x1F7 && value == 0x81 && in_upgrade_mode && !ignore_leave) {
            in_upgrade_mode = false;
            leave_at = static_cast<long>(inner_.log.size()) - 1;
        }
    }
    std::uint16_t inw(std::uint16_t port) override {
        step();
        return inner_.inw(port);
    }
    void outw(std::uint16_t port, std::uint16_t value) override {
        step();
        inner_.outw(port, value);
    }

private:
    void step() {
        if (!in_upgrade_mode) return;
        long access = upgrade_accesses_++;
        if (on_access) on_access(access);
    }
    fake::IdeBus& inner_;
    long upgrade_accesses_ = 0;
    bool unready_ = false;
};

class WriteGuardOnRealPc : public ::testing::Test {
protected:
    void SetUp() override {
        bus.drives[0] = fake::atapi("Y.1W");
        ASSERT_EQ(pipe(keys), 0);
        ASSERT_EQ(write(keys[1], "1\r", 2), 2);
        close(keys[1]);
    }
    void TearDown() override { close(keys[0]); }

    // Runs the program on `ports`; the Interrupted that ended it, if one did.
    std::optional<app::Interrupted> run(std::string& screen) { return run(upgrade_bus, screen); }
    std::optional<app::Interrupted> run(realpc::PortBus& ports, std::string& screen) {
        RealPc pc(ports, keys[0], -1, false);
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

    fake::IdeBus bus;
    UpgradeModeBus upgrade_bus{bus};
    int keys[2] = {-1, -1};
};

TEST_F(WriteGuardOnRealPc, OneInterruptWarnsAndTheWriteGoesOnThreeForceAStopWithTheDriveReset) {
    long warned_at = -1;
    upgrade_bus.on_access = [&](long access) {
        // Well past the erase announcement: the write has begun.
        if (access == 3000) {
            std::raise(SIGINT);
            warned_at = access;
        }
        // Long after the first: the write still runs. Then two more at once.
        if (access == 5000) std::raise(SIGTERM);
        if (access == 5001) std::raise(SIGINT);
    };
    std::string screen;
    std::optional<app::Interrupted> stop = run(screen);
    ASSERT_TRUE(stop.has_value());
    EXPECT_TRUE(stop->forced);
    EXPECT_EQ(stop->signal, SIGINT);
    EXPECT_EQ(stop->where, "in upgrade mode");
    EXPECT_EQ(warned_at, 3000);
    EXPECT_NE(screen.find("Drive being written: stopping now leaves it unusable. Done in about "),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Stopped: the drive was reset mid-write and must be flashed again."),
              std::string::npos)
        << screen;
    // The leave went out right after the third interrupt, and nothing was
    // written to the drive after it.
    EXPECT_FALSE(upgrade_bus.in_upgrade_mode);
    ASSERT_GE(upgrade_bus.leave_at, 0);
    EXPECT_EQ(upgrade_bus.writes_after_leave, 0);
    // ... and between two window operations: the last write before the
    // leave's three is no part of an address phase.
    std::vector<fake::Access> writes;
    for (long i = 0; i < upgrade_bus.leave_at - 2; ++i)
        if (bus.log[static_cast<std::size_t>(i)].write) writes.push_back(bus.log[static_cast<std::size_t>(i)]);
    ASSERT_FALSE(writes.empty());
    const fake::Access& before = writes.back();
    EXPECT_TRUE(before.port != 0x1F1 && before.port != 0x1F4 && before.port != 0x1F5 &&
                !(before.port == 0x1F2 && (before.value & 0x7F) == 0x15))
        << std::hex << before.port << " " << before.value;
}

TEST_F(WriteGuardOnRealPc, OutsideUpgradeModeAnInterruptEndsTheRunAtOnce) {
    // The first DEVICE RESET of the discovery.
    bool sent = false;
    struct Watch final : realpc::PortBus {
        UpgradeModeBus& next;
        bool& sent;
        long after = 0;
        Watch(UpgradeModeBus& n, bool& s) : next(n), sent(s) {}
        std::uint8_t inb(std::uint16_t port) override {
            if (sent) ++after;
            return next.inb(port);
        }
        void outb(std::uint16_t port, std::uint8_t value) override {
            if (sent) ++after;
            next.outb(port, value);
            if (!sent && port == 0x1F7 && value == 0x08) {
                sent = true;
                std::raise(SIGHUP);
            }
        }
        std::uint16_t inw(std::uint16_t port) override { return next.inw(port); }
        void outw(std::uint16_t port, std::uint16_t value) override { next.outw(port, value); }
    } watch{upgrade_bus, sent};
    std::string screen;
    std::optional<app::Interrupted> stop = run(watch, screen);
    ASSERT_TRUE(stop.has_value());
    EXPECT_FALSE(stop->forced);
    EXPECT_EQ(stop->signal, SIGHUP);
    EXPECT_EQ(stop->where, "before upgrade mode");
    EXPECT_EQ(watch.after, 0);  // not one more port access
    EXPECT_FALSE(upgrade_bus.entered);
}

// The window stops showing ready in the middle of the write: the program's
// ready wait would poll for ten seconds; three interrupts stop it at once,
// between two polls, and the drive is taken out of upgrade mode.
TEST_F(WriteGuardOnRealPc, ThreeInterruptsStopAWaitInsideTheWindowWithinOnePoll) {
    upgrade_bus.unready_from = 4000;  // well inside the write
    std::size_t raised_at = 0;
    upgrade_bus.on_unready = [&] {
        raised_at = bus.log.size() - 1;  // this Status read
        for (int i = 0; i < 3; ++i) std::raise(SIGINT);
    };
    std::string screen;
    std::optional<app::Interrupted> stop = run(screen);
    ASSERT_TRUE(stop.has_value()) << screen;
    EXPECT_TRUE(stop->forced);
    EXPECT_EQ(stop->where, "in upgrade mode");
    EXPECT_FALSE(upgrade_bus.in_upgrade_mode);
    ASSERT_GE(upgrade_bus.leave_at, 0);
    // The leave's three writes follow one round of the wait: Drive/Head, Status.
    EXPECT_EQ(static_cast<std::size_t>(upgrade_bus.leave_at) - raised_at, 2u + 3u) << screen;
    EXPECT_EQ(bus.log[static_cast<std::size_t>(upgrade_bus.leave_at) - 3].port, 0x1F7);  // a Status poll came before it
    EXPECT_FALSE(bus.log[static_cast<std::size_t>(upgrade_bus.leave_at) - 3].write);
}

// After the run the host looks at each drive the run put into upgrade mode:
// one that left answers with its ATAPI signature, one that ignored the leave
// still shows the upgrade-mode status, and the report says which.
class AfterTheLeave : public WriteGuardOnRealPc, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterTheLeave, TheHostSaysWhatTheDriveShows) {
    const bool ignores = GetParam();
    upgrade_bus.ignore_leave = ignores;
    // Before any write: one interrupt takes the drive out of upgrade mode.
    upgrade_bus.on_access = [](long access) {
        if (access == 5) std::raise(SIGTERM);
    };
    RealPc pc(upgrade_bus, keys[0], -1, false);
    std::array<bool, 4> entered{};
    {
        app::GuardedPc guarded(pc);
        EXPECT_THROW(cdrw::run_program(guarded, 1), app::Interrupted);
        entered = guarded.entered();
    }
    EXPECT_EQ(entered, (std::array<bool, 4>{true, false, false, false}));
    upgrade_bus.on_access = {};
    app::AfterLeaves seen = app::look_after_leaves(upgrade_bus, entered);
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

// Upgrade-mode entry and exit on the wire: the register order of a full
// entry, the courses the entry takes on the drive's answers, the leave
// command, and the ready wait.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/flash.h"
#include "tests/support/program_pc.h"

namespace {

using progpc::Access;
using progpc::R;
using progpc::W;
using progpc::WW;

int count(const std::vector<Access>& accesses, const Access& wanted) {
    int n = 0;
    for (const Access& a : accesses) n += a == wanted ? 1 : 0;
    return n;
}

// Why each pause of `accesses` was taken; empty when every one is either
// one of the entry's two fixed pauses (a second before the entry command,
// a tenth after the ready status) or a wait's pause after a status read
// that the wait could not take: the drive busy, or, in the wait for the
// packet request, not asking for it.
std::string unexplained_pauses(const std::vector<Access>& accesses) {
    bool wanting_packet = false;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
        const Access& a = accesses[i];
        if (a.kind == Access::Kind::Write && (a.port & 7) == 7) wanting_packet = a.value == 0xA0;
        if (a.kind == Access::Kind::WriteWord) wanting_packet = false;
        if (a.kind != Access::Kind::Pause) continue;
        const Access* before = i > 0 ? &accesses[i - 1] : nullptr;
        const Access* after = i + 1 < accesses.size() ? &accesses[i + 1] : nullptr;
        if (a.value == 1000 && after && after->kind == Access::Kind::Write && (after->port & 7) == 3 &&
            after->value == 0x2A)
            continue;
        if (a.value == 100 && !after && before && before->kind == Access::Kind::Read && before->value == 0x70)
            continue;
        const bool status_read = before && before->kind == Access::Kind::Read &&
                                 ((before->port & 7) == 7 || (before->port & 0x20F) == 0x206);
        const std::uint8_t status = before ? static_cast<std::uint8_t>(before->value) : 0;
        const bool unmet = wanting_packet ? (status & 0x88) != 0x08 : (status & 0x88) != 0;
        if (!status_read || !unmet)
            return "pause " + std::to_string(i) + " of " + std::to_string(a.value) + " ms: " +
                   progpc::show(std::vector<Access>(accesses.begin() + static_cast<long>(i > 3 ? i - 3 : 0),
                                                    accesses.begin() + static_cast<long>(i + 1)));
    }
    return "";
}

TEST(UpgradeMode, FullEntryOfASlaveOnChannelTwo) {
    progpc::ProgramPc rig;
    rig.start_program(3);
    sim::AtapiDrive& drive = rig.attach(progpc::ProgramPc::cdrw_drive(3, "SST39SF020"));
    ASSERT_EQ(cdrw::iInitIDE(), 1);
    EXPECT_TRUE(drive.in_upgrade_mode());

    std::vector<Access> expected = {W(0x176, 0xB0), W(0x177, 0x08)};
    for (std::uint16_t first_word : {std::uint16_t{0x0000}, std::uint16_t{0x001B}}) {
        for (const Access& a : {W(0x171, 0x00), W(0x174, 0x0C), W(0x175, 0x00), W(0x177, 0xA0)})
            expected.push_back(a);
        expected.push_back(WW(0x170, first_word));
        for (int i = 0; i < 5; ++i) expected.push_back(WW(0x170, 0x0000));
    }
    expected.push_back(W(0x173, 0x2A));
    expected.push_back(W(0x177, 0x80));
    const std::vector<Access> writes = rig.pc.writes();
    ASSERT_GE(writes.size(), expected.size());
    EXPECT_EQ(std::vector<Access>(writes.begin(), writes.begin() + static_cast<long>(expected.size())), expected)
        << progpc::show(writes);
    // Then only the ready wait's drive selects, while the drive goes into
    // its loader.
    for (std::size_t i = expected.size(); i < writes.size(); ++i) ASSERT_EQ(writes[i], W(0x176, 0xB0)) << i;
    // Besides the fixed pauses, a wait pauses only when its read found the
    // drive not there yet.
    EXPECT_EQ(unexplained_pauses(rig.pc.accesses), "");
    EXPECT_EQ(count(rig.pc.accesses, progpc::Pause(1000)), 1);
    EXPECT_EQ(count(rig.pc.accesses, progpc::Pause(100)), 1);
}

TEST(UpgradeMode, EntryCourses) {
    struct Case {
        const char* name;
        bool in_upgrade_mode;  // left there by an earlier run
        bool ignores_leave;
        const char* packets;  // per PACKET command: '.' as the drive does, 'E' ends with ERR, 'N' never taken
        std::uint64_t slow_entry_reads;  // status reads of 0x50 after the entry command
        bool never_ready;
        int result;
        int packet_commands;
        bool reset_sent;
        bool leave_sent;
    };
    // The drive has no disc: its TEST UNIT READY always ends with ERR.
    const Case cases[] = {
        {"still_in_upgrade_mode_after_leaving", true, true, "", 0, false, -1, 0, false, true},
        {"left_upgrade_mode_then_entered_afresh", true, false, "", 0, false, 1, 2, true, true},
        {"stop_with_error_is_sent_twice", false, false, ".E", 0, false, 1, 3, true, false},
        {"second_stop_result_not_used", false, false, ".EE", 0, false, 1, 3, true, false},
        {"stop_never_taking_its_packet_once", false, false, ".N", 0, false, 1, 2, true, false},
        {"test_unit_ready_with_error", false, false, "E", 0, false, 1, 2, true, false},
        {"test_unit_ready_never_taking_its_packet", false, false, "N", 0, false, 1, 2, true, false},
        {"ready_after_a_while", false, false, "", 50, false, 1, 2, true, false},
        {"never_ready", false, false, "", 0, true, -2, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progpc::ProgramPc rig(100'000);  // keeps the bounded waits short in real time
        rig.start_program();
        sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, "SST39SF020");
        config.faults.ignore_leave = c.ignores_leave;
        config.faults.window_never_ready = c.never_ready;
        sim::FaultyDrive& drive = rig.attach_faulty(config);
        if (c.in_upgrade_mode) rig.enter_upgrade_mode(0);
        drive.command_faults[0xA0] = c.packets;
        if (c.slow_entry_reads > 0)
            drive.before_write = [&drive, &c](int reg, std::uint8_t value) {
                if (reg == sim::ide::kCommand && value == 0x80) drive.hold_status(0x50, c.slow_entry_reads);
            };
        EXPECT_EQ(cdrw::iInitIDE(), c.result);
        EXPECT_EQ(count(rig.pc.accesses, W(0x1F7, 0xA0)), c.packet_commands);
        EXPECT_EQ(count(rig.pc.accesses, W(0x1F7, 0x08)), c.reset_sent ? 1 : 0);
        EXPECT_EQ(count(rig.pc.accesses, W(0x1F7, 0x81)), c.leave_sent ? 1 : 0);
        EXPECT_EQ(count(rig.pc.accesses, W(0x1F7, 0x80)), c.result == -1 ? 0 : 1);
        EXPECT_EQ(drive.command_faults[0xA0], "");
        if (c.result == 1) {
            EXPECT_TRUE(drive.drive().in_upgrade_mode());
        }
    }
}

TEST(UpgradeMode, LeaveCommandOnChannelOne) {
    progpc::ProgramPc rig;
    rig.start_program(0);
    sim::AtapiDrive& drive = rig.attach(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"));
    rig.enter_upgrade_mode(0);
    EXPECT_EQ(cdrw::fgResetIDE(), 1);
    const std::vector<Access> expected = {W(0x1F2, 0x88), W(0x1F1, 0x03), W(0x1F7, 0x81), R(0x1F7)};
    EXPECT_EQ(rig.pc.accesses, expected) << progpc::show(rig.pc.accesses);
    EXPECT_FALSE(drive.in_upgrade_mode());
    EXPECT_EQ(drive.upgrade_leaves(), 1);
}

TEST(UpgradeMode, ReadyWaitTakesExactlyTheStatusAndEatsKeys) {
    progpc::ProgramPc rig;
    rig.start_program(3);
    sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(3, "SST39SF020"));
    rig.enter_upgrade_mode(3);
    // Near misses first, then the drive's own ready status.
    drive.answer_status({0x71, 0xF0, 0x00});
    rig.machine.keyboard().press("2\r");
    EXPECT_EQ(cdrw::fgWaitFlash(0x70), 1);
    const std::vector<Access> expected = {R(0x177), W(0x176, 0xB0), R(0x177), W(0x176, 0xB0),
                                          R(0x177), W(0x176, 0xB0), R(0x177)};
    EXPECT_EQ(rig.pc.accesses, expected) << progpc::show(rig.pc.accesses);
    EXPECT_EQ(rig.pc.accesses.back().value, 0x70);
    EXPECT_EQ(rig.machine.keyboard().keys_left(), 0u);
}

TEST(UpgradeMode, ReadyWaitGivesUpOnADriveThatNeverShowsTheStatus) {
    progpc::ProgramPc rig(100'000);
    rig.start_program();
    sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, "SST39SF020");
    config.faults.window_never_ready = true;
    rig.attach(config);
    rig.enter_upgrade_mode(0);
    const double began = rig.seconds();
    EXPECT_EQ(cdrw::fgWaitFlash(0x70), 0);
    // Long enough for a drive restarting into its loader.
    EXPECT_GE(rig.seconds() - began, 2.0);
}

}  // namespace

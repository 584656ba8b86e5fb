// Upgrade-mode entry and exit on the wire: the register order of a full
// entry, the courses the entry takes on the drive's answers, the leave
// command, and the ready wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flash/flash.h"
#include "tests/program/fake_pc.h"

namespace {

using progfake::Access;
using progfake::R;
using progfake::W;
using progfake::WW;

// A drive scripted by what it answers: the first Status reads, one letter
// per packet command ('0' completes, 'E' completes with ERR, 'N' never asks
// for its packet), and how many Status reads after the entry command pass
// before it shows the ready status (-1: never).
struct DriveScript {
    std::vector<std::uint8_t> first_status;
    std::string packets;
    int ready_after = 0;
};

void attach(progfake::FakePc& pc, const DriveScript& script) {
    struct State {
        DriveScript script;
        std::size_t first = 0;
        bool started = false;
        enum { Idle, PacketWanted, PacketDone, Entering } phase = Idle;
        char outcome = '0';
        int packets = 0, words = 0, entry_reads = 0;
    };
    auto state = std::make_shared<State>();
    state->script = script;
    const std::uint16_t base = cdrw::_wPort;
    pc.on_write = [state, base](std::uint16_t port, std::uint8_t value) {
        if (port != base + 7) return;
        state->started = state->started || value == 0x08;
        if (value == 0xA0) {
            const std::size_t k = static_cast<std::size_t>(state->packets++);
            state->outcome = k < state->script.packets.size() ? state->script.packets[k] : '0';
            state->phase = State::PacketWanted;
            state->words = 0;
        }
        if (value == 0x80) state->phase = State::Entering;
    };
    pc.on_write_word = [state](std::uint16_t, std::uint16_t) {
        if (state->phase == State::PacketWanted && ++state->words == 6) state->phase = State::PacketDone;
    };
    pc.on_read = [state, base](std::uint16_t port) -> std::uint8_t {
        if (port == base + 7 && !state->started && state->first < state->script.first_status.size())
            return state->script.first_status[state->first++];
        switch (state->phase) {
            case State::PacketWanted:
                return state->outcome == 'N' || port != base + 7 ? 0x00 : 0x08;
            case State::PacketDone:
                return state->outcome == 'E' ? 0x01 : 0x00;
            case State::Entering:
                if (state->script.ready_after < 0) return 0x50;
                return state->entry_reads++ >= state->script.ready_after ? 0x70 : 0x50;
            default:
                return 0x00;
        }
    };
}

int count(const std::vector<Access>& accesses, const Access& wanted) {
    int n = 0;
    for (const Access& a : accesses) n += a == wanted ? 1 : 0;
    return n;
}

TEST(UpgradeMode, FullEntryOfASlaveOnChannelTwo) {
    progfake::FakePc pc;
    progfake::start_program(pc, 0x170, 0xB0);
    attach(pc, {});
    ASSERT_EQ(cdrw::iInitIDE(), 1);

    std::vector<Access> expected = {W(0x176, 0xB0), W(0x177, 0x08)};
    for (std::uint16_t first_word : {std::uint16_t{0x0000}, std::uint16_t{0x001B}}) {
        for (const Access& a : {W(0x171, 0x00), W(0x174, 0x0C), W(0x175, 0x00), W(0x177, 0xA0)})
            expected.push_back(a);
        expected.push_back(WW(0x170, first_word));
        for (int i = 0; i < 5; ++i) expected.push_back(WW(0x170, 0x0000));
    }
    expected.push_back(W(0x173, 0x2A));
    expected.push_back(W(0x177, 0x80));
    EXPECT_EQ(pc.writes(), expected) << progfake::show(pc.writes());
    // The fixed pauses alone: every wait was met at its first read.
    EXPECT_EQ(pc.delayed_ms, 1100u);
}

TEST(UpgradeMode, EntryCourses) {
    struct Case {
        const char* name;
        DriveScript script;
        int result;
        int packet_commands;
        bool reset_sent;
        bool leave_sent;
    };
    const Case cases[] = {
        {"still_in_upgrade_mode_after_leaving", {{0x70, 0x70, 0x70}, "", 0}, -1, 0, false, true},
        {"left_upgrade_mode_then_entered_afresh", {{0x70, 0x00}, "", 0}, 1, 2, true, true},
        {"stop_with_error_is_sent_twice", {{}, "0E", 0}, 1, 3, true, false},
        {"second_stop_result_not_used", {{}, "0EE", 0}, 1, 3, true, false},
        {"stop_never_taking_its_packet_once", {{}, "0N", 0}, 1, 2, true, false},
        {"test_unit_ready_with_error", {{}, "E", 0}, 1, 2, true, false},
        {"test_unit_ready_never_taking_its_packet", {{}, "N", 0}, 1, 2, true, false},
        {"ready_after_a_while", {{}, "", 50}, 1, 2, true, false},
        {"never_ready", {{}, "", -1}, -2, 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progfake::FakePc pc;
        progfake::start_program(pc);
        pc.cycle_ns = 100000;  // keeps the bounded waits short in real time
        attach(pc, c.script);
        EXPECT_EQ(cdrw::iInitIDE(), c.result);
        EXPECT_EQ(count(pc.accesses, W(0x1F7, 0xA0)), c.packet_commands);
        EXPECT_EQ(count(pc.accesses, W(0x1F7, 0x08)), c.reset_sent ? 1 : 0);
        EXPECT_EQ(count(pc.accesses, W(0x1F7, 0x81)), c.leave_sent ? 1 : 0);
        EXPECT_EQ(count(pc.accesses, W(0x1F7, 0x80)), c.result == -1 ? 0 : 1);
    }
}

TEST(UpgradeMode, LeaveCommandOnChannelOne) {
    progfake::FakePc pc;
    progfake::start_program(pc, 0x1F0, 0xA0);
    EXPECT_EQ(cdrw::fgResetIDE(), 1);
    const std::vector<Access> expected = {W(0x1F2, 0x88), W(0x1F1, 0x03), W(0x1F7, 0x81), R(0x1F7)};
    EXPECT_EQ(pc.accesses, expected) << progfake::show(pc.accesses);
}

TEST(UpgradeMode, ReadyWaitTakesExactlyTheStatusAndEatsKeys) {
    progfake::FakePc pc;
    progfake::start_program(pc, 0x170, 0xB0);
    std::vector<std::uint8_t> answers = {0x71, 0xF0, 0x00, 0x70};
    std::size_t next = 0;
    pc.on_read = [&](std::uint16_t) { return answers[next++]; };
    pc.keys = {'2', '\r'};
    EXPECT_EQ(cdrw::fgWaitFlash(0x70), 1);
    const std::vector<Access> expected = {R(0x177), W(0x176, 0xB0), R(0x177), W(0x176, 0xB0),
                                          R(0x177), W(0x176, 0xB0), R(0x177)};
    EXPECT_EQ(pc.accesses, expected) << progfake::show(pc.accesses);
    EXPECT_TRUE(pc.keys.empty());
}

TEST(UpgradeMode, ReadyWaitGivesUpOnADriveThatNeverShowsTheStatus) {
    progfake::FakePc pc;
    progfake::start_program(pc);
    pc.cycle_ns = 100000;
    pc.idle = 0x71;
    EXPECT_EQ(cdrw::fgWaitFlash(0x70), 0);
    // Long enough for a drive restarting into its loader.
    EXPECT_GE(pc.seconds(), 2.0);
}

}  // namespace

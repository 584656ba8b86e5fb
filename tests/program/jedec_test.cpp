// JEDEC sequences on the window, and the toggle poll.
#include <gtest/gtest.h>

#include <vector>

#include "flash/flash.h"
#include "tests/support/program_pc.h"

namespace {

using progpc::Access;
using progpc::R;
using progpc::W;

// The ten accesses of one byte write through the window: address, a status read, data, then the
// strobes. The low 16 address bits go to 0x1F5 and 0x1F4, so 0x5555 is sent as 0x55 and 0x55.
// Below 64K the write to 0x1F1 is 0 and bit 7 of each 0x1F2 value stays clear.
std::vector<Access> byte_write_below_64k(std::uint16_t addr, std::uint8_t data) {
    return {W(0x1F1, 0x00),   W(0x1F2, 0x15), W(0x1F5, addr >> 8), W(0x1F4, addr & 0xFF),
            R(0x1F7),         W(0x1F3, data), W(0x1F2, 0x20),      W(0x1F2, 0x40),
            W(0x1F2, 0x42),   W(0x1F2, 0x01)};
}

TEST(Jedec, SectorEraseCommandCarriesTheWholeSectorAddress) {
    progpc::ProgramPc rig;
    rig.start_program();
    sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"));
    rig.enter_upgrade_mode(0);
    drive.log_cycles();
    ASSERT_EQ(cdrw::fgFlashErsCmd(0x3E000, 0x30), 1);

    std::vector<Access> expected = byte_write_below_64k(0x5555, 0xAA);
    for (const Access& a : byte_write_below_64k(0x2AAA, 0x55)) expected.push_back(a);
    // 0x3E000 needs 18 address bits: A17 goes out as 0x01 in 0x1F1, A16 as bit 7 of each 0x1F2
    // value (0x15 becomes 0x95, 0x20 becomes 0xA0), and the remaining 0xE000 as 0xE0 and 0x00.
    for (const Access& a : {W(0x1F1, 0x01), W(0x1F2, 0x95), W(0x1F5, 0xE0), W(0x1F4, 0x00), R(0x1F7),
                            W(0x1F3, 0x30), W(0x1F2, 0xA0), W(0x1F2, 0xC0), W(0x1F2, 0xC2), W(0x1F2, 0x81)})
        expected.push_back(a);
    // The whole recording is compared, so an extra access before, between or after the three byte
    // writes fails the test too.
    EXPECT_EQ(rig.pc.accesses, expected) << progpc::show(rig.pc.accesses);
    EXPECT_EQ(cdrw::_bRWData, 0x30);
    const std::vector<sim::ChipCycle> cycles = {{true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x3E000, 0x30}};
    EXPECT_EQ(drive.cycles(), cycles);
}

TEST(Jedec, FailedFirstCycleSendsNothingMore) {
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "fgFlashErsCmd" : "fgFlashCmd");
        progpc::ProgramPc rig(1'000'000);  // keeps the bounded wait short in real time
        rig.start_program();
        sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, "SST39SF020");
        config.faults.window_never_ready = true;
        sim::FaultyDrive& drive = rig.attach_faulty(config);
        rig.enter_upgrade_mode(0);
        drive.log_cycles();
        EXPECT_EQ(erase ? cdrw::fgFlashErsCmd(0x3E000, 0x30) : cdrw::fgFlashCmd(0xF0), 0);
        int address_phases = 0;
        for (const Access& a : rig.pc.writes()) {
            // The mask drops bit 7, which carries A16, so an address phase for 0x3E000 (0x95)
            // would be counted like one for 0x5555 (0x15). A command that went on after the
            // failure would give more than one.
            address_phases += a.port == 0x1F2 && (a.value & 0x7F) == 0x15 ? 1 : 0;
            EXPECT_NE(a.port, 0x1F3);
        }
        EXPECT_EQ(address_phases, 1);
        EXPECT_TRUE(drive.cycles().empty());
    }
}

// The poll on bytes a lying window shows: when it stops is the point.
TEST(Jedec, TogglePollEndsWhenDq6AgreesTwiceInARow) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reads;  // the bytes the window shows for address 0
        std::size_t reads_taken;
    };
    // The first read is only a dummy: in other_bits_do_not_matter DQ6 (0x40) is clear in 0x00 and
    // 0x80 already, yet a third read is wanted. In toggling_a_while DQ6 changes up to the sixth
    // read, and the seventh is the first to agree with its predecessor.
    const Case cases[] = {
        {"not_busy", {0x00, 0xFF, 0xFF, 0xFF}, 3},
        {"first_read_not_compared", {0x40, 0x00, 0x00}, 3},
        {"other_bits_do_not_matter", {0x00, 0x80, 0x01}, 3},
        {"toggling_a_while", {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x40}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progpc::ProgramPc rig;
        rig.start_program();
        sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"));
        rig.enter_upgrade_mode(0);
        drive.log_cycles();
        drive.answer_reads(c.reads);
        EXPECT_EQ(cdrw::fgWaitToggle(), 1);
        std::size_t reads = 0;
        for (const Access& a : rig.pc.accesses) reads += a == R(0x1F3) ? 1 : 0;
        EXPECT_EQ(reads, c.reads_taken);
        // The poll only reads, and only at address 0; a write cycle here could be taken by the
        // chip as part of a command.
        for (const sim::ChipCycle& cycle : drive.cycles()) EXPECT_EQ(cycle, (sim::ChipCycle{false, 0, 0}));
    }
}

// The poll on the real chip: it lasts as long as the operation, by the
// datasheet's time, and no longer.
TEST(Jedec, TogglePollLastsAsLongAsTheChipWorks) {
    struct Case {
        const char* chip;
        bool erase;
    };
    const Case cases[] = {{"SST39SF020", false}, {"AT49F040", false}, {"W39L020", true}, {"SST39SF020", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chip << (c.erase ? " sector erase" : " byte program"));
        progpc::ProgramPc rig(1'000);
        rig.start_program();
        sim::AtapiDrive& drive = rig.attach(progpc::ProgramPc::cdrw_drive(0, c.chip));
        rig.enter_upgrade_mode(0);
        const sim::ChipModel& model = drive.chip()->model();
        // Read before the operation, because programming can only clear bits: the result checked
        // at the end is the old byte ANDed with 0x12.
        const std::uint8_t old = drive.chip()->contents()[0x20005];
        if (c.erase) {
            // A sector erase takes two command sequences, 0x80 first and then 0x30 at the sector's
            // address.
            ASSERT_EQ(cdrw::fgFlashCmd(0x80), 1);
            ASSERT_EQ(cdrw::fgFlashErsCmd(0x20000, 0x30), 1);
        } else {
            ASSERT_EQ(cdrw::fgFlashCmd(0xA0), 1);
            // fgFlashBWrite takes only an address; the byte to program reaches it through
            // _bRWData, which is therefore set between the command and the write.
            cdrw::_bRWData = 0x12;
            ASSERT_EQ(cdrw::fgFlashBWrite(0x20005), 1);
        }
        // Without this check the test would also pass on a chip that had ignored the command, up
        // to the comparison of the times.
        ASSERT_TRUE(drive.chip()->busy());
        const std::uint64_t began = rig.machine.clock().now();  // the chip began with the last strobe
        EXPECT_EQ(cdrw::fgWaitToggle(), 1);
        EXPECT_FALSE(drive.chip()->busy());
        const std::uint64_t took = rig.machine.clock().now() - began;
        const std::uint64_t works = c.erase ? model.sector_erase_ns : model.byte_program_ns;
        EXPECT_GE(took, works);
        EXPECT_LE(took, works + 100'000);  // a few reads of the window after the chip is done
        EXPECT_EQ(drive.chip()->contents()[0x20005], c.erase ? 0xFF : old & 0x12);
    }
}

TEST(Jedec, TogglePollGivesUpOnAChipThatNeverSettles) {
    progpc::ProgramPc rig(100'000);  // keeps the bounded wait short in real time
    rig.start_program();
    sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, "SST39SF020");
    config.faults.stuck_busy = 1;
    sim::AtapiDrive& drive = rig.attach(config);
    rig.enter_upgrade_mode(0);
    // No access is checked in this test, and the poll runs for at least 20 simulated seconds, so
    // its reads are not recorded.
    rig.pc.recording = false;
    ASSERT_EQ(cdrw::fgFlashCmd(0xA0), 1);
    cdrw::_bRWData = 0x12;
    ASSERT_EQ(cdrw::fgFlashBWrite(0x1000), 1);
    const double began = rig.seconds();
    EXPECT_EQ(cdrw::fgWaitToggle(), 0);
    // The 0 comes from the poll's own limit and not from the chip, which is still at work.
    EXPECT_TRUE(drive.chip()->busy());
    // Past the slowest chip erase of the supported parts.
    EXPECT_GE(rig.seconds() - began, 20.0);
}

}  // namespace

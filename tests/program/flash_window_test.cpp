// The flash byte window on the wire: how an address is spread over the task
// file, the strobe values and their order, and a window that never gets
// ready.
#include <gtest/gtest.h>

#include <vector>

#include "flash/flash.h"
#include "tests/support/program_pc.h"

namespace {

using progpc::Access;
using progpc::R;
using progpc::W;

// Flash contents that change from address to address, so that a read shows
// which address reached the chip.
std::vector<std::uint8_t> numbered(std::uint32_t size) {
    std::vector<std::uint8_t> bytes(size);
    // The top byte of the wrapping 32-bit product depends on high address bits as well as low
    // ones: 0x00000, 0x10000 and 0x20000 give 0x00, 0x79 and 0xF3. The low byte of the index would
    // be 0 at all three and hide a lost bank bit.
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 0x9E3779B1u) >> 24);
    return bytes;
}

// Each case reads and then writes one address, checking the full port sequence, the byte moved and
// the cycles that reached the chip.
TEST(FlashWindow, AddressesReachTheRegistersExactly) {
    struct Case {
        cdrw::DWORD addr;
        std::uint8_t features, high, low;
        // For 0x7FFFF, bits 17 and 18 give features 0x03, bit 16 gives 0x80 here, and the lower
        // sixteen bits give 0xFF and 0xFF.
        std::uint8_t a16;  // bit 7 of every control value
        std::uint32_t chip_address;
    };
    const Case cases[] = {
        {0x5555, 0x00, 0x55, 0x55, 0x00, 0x5555},  {0x2AAA, 0x00, 0x2A, 0xAA, 0x00, 0x2AAA},
        {0x10000, 0x00, 0x00, 0x00, 0x80, 0x10000}, {0x20000, 0x01, 0x00, 0x00, 0x00, 0x20000},
        {0x7FFFF, 0x03, 0xFF, 0xFF, 0x80, 0x7FFFF},
        {0x80000, 0x00, 0x00, 0x00, 0x00, 0x00000},  // bits above A18 do not reach the chip
    };
    // 0x80000 bytes cover all 19 address bits, so every chip_address in the table is a valid
    // index.
    const std::vector<std::uint8_t> flash = numbered(0x80000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        progpc::ProgramPc rig;
        rig.start_program();
        sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(0, "SST39SF040", false, flash));
        rig.enter_upgrade_mode(0);
        drive.log_cycles();

        ASSERT_EQ(cdrw::fgFlashBRead(c.addr), 1);
        EXPECT_EQ(cdrw::_bRWData, flash[c.chip_address]);
        // The address goes out first, then the status read, then the strobes, and the data
        // register is read last. Bit 16 is repeated in every value sent to 0x1F2; for 0x10000 they
        // are 0x95, 0xA0 and 0x88.
        const std::vector<Access> read = {
            W(0x1F1, c.features), W(0x1F2, 0x15 | c.a16), W(0x1F5, c.high), W(0x1F4, c.low), R(0x1F7),
            W(0x1F2, 0x20 | c.a16), W(0x1F2, 0x08 | c.a16), R(0x1F3),
        };
        // The whole record is compared, so entering upgrade mode must have left nothing in it.
        EXPECT_EQ(rig.pc.accesses, read) << progpc::show(rig.pc.accesses);

        rig.pc.accesses.clear();
        // The same global that received the byte read is the input of the write.
        cdrw::_bRWData = 0xC3;
        ASSERT_EQ(cdrw::fgFlashBWrite(c.addr), 1);
        // The data byte is placed in 0x1F3 after the status read and before the first strobe.
        const std::vector<Access> write = {
            W(0x1F1, c.features), W(0x1F2, 0x15 | c.a16), W(0x1F5, c.high), W(0x1F4, c.low), R(0x1F7),
            W(0x1F3, 0xC3), W(0x1F2, 0x20 | c.a16), W(0x1F2, 0x40 | c.a16), W(0x1F2, 0x42 | c.a16),
            W(0x1F2, 0x01 | c.a16),
        };
        EXPECT_EQ(rig.pc.accesses, write) << progpc::show(rig.pc.accesses);
        // One call must cause exactly one chip cycle. The mask turns 0x80000 into address 0.
        const std::vector<sim::ChipCycle> cycles = {{false, c.addr & 0x7FFFF, 0}, {true, c.addr & 0x7FFFF, 0xC3}};
        EXPECT_EQ(drive.cycles(), cycles);
        EXPECT_EQ(drive.drive().unexpected_window_cycles(), 0u) << describe(drive.drive().last_unexpected_window_write());
    }
}

TEST(FlashWindow, SecondChannelAndRepeatedReads) {
    progpc::ProgramPc rig;
    rig.start_program(3);
    sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(3, "SST39SF020"));
    rig.enter_upgrade_mode(3);
    drive.log_cycles();
    ASSERT_EQ(cdrw::fgFlashBRead(0x12345), 1);
    EXPECT_EQ(cdrw::_bRWData, drive.chip()->contents()[0x12345]);
    ASSERT_EQ(cdrw::fgFlashBRead(0x12345), 1);
    // 0x12345 has bit 16 set and bits 17 and 18 clear, so 0x171 gets 0x00 and the control values
    // become 0x95, 0xA0 and 0x88.
    const std::vector<Access> once = {
        W(0x171, 0x00), W(0x172, 0x95), W(0x175, 0x23), W(0x174, 0x45),
        R(0x177),       W(0x172, 0xA0), W(0x172, 0x88), R(0x173),
    };
    std::vector<Access> twice = once;
    // A second read of the same address must send the full sequence again, address registers
    // included.
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(rig.pc.accesses, twice) << progpc::show(rig.pc.accesses);
    const std::vector<sim::ChipCycle> cycles = {{false, 0x12345, 0}, {false, 0x12345, 0}};
    EXPECT_EQ(drive.cycles(), cycles);
}

TEST(FlashWindow, WindowThatNeverGetsReadyFailsBeforeAnyStrobe) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        progpc::ProgramPc rig(1'000'000);  // keeps the bounded wait short in real time
        rig.start_program();
        sim::DriveConfig config = progpc::ProgramPc::cdrw_drive(0, "SST39SF020");
        config.faults.window_never_ready = true;
        sim::FaultyDrive& drive = rig.attach_faulty(config);
        rig.enter_upgrade_mode(0);
        drive.log_cycles();
        // A marker value: a failed read must not overwrite it, and a failed write must leave it in
        // place.
        cdrw::_bRWData = 0x3C;
        EXPECT_EQ(write ? cdrw::fgFlashBWrite(0x1234) : cdrw::fgFlashBRead(0x1234), 0);
        EXPECT_EQ(cdrw::_bRWData, 0x3C);
        // After the address phase only the wait's reads and drive selects.
        const std::vector<Access> writes = rig.pc.writes();
        ASSERT_GE(writes.size(), 4u);
        // Entries 0 to 3 are the four address registers. A strobe would show up here as a write to
        // 0x1F2.
        for (std::size_t i = 4; i < writes.size(); ++i) ASSERT_EQ(writes[i], W(0x1F6, 0xA0)) << i;
        for (const Access& a : rig.pc.accesses) EXPECT_NE(a.port, 0x1F3);
        // With no strobe sent, the chip must have seen neither a read nor a write.
        EXPECT_TRUE(drive.cycles().empty());
    }
}

}  // namespace

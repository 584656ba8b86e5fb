// Chip identification: the traffic on the chip, and the row, write method
// and write-sector size chosen for the codes the chip answers with.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "flash/flash.h"
#include "tests/support/program_pc.h"

namespace {

using sim::ChipCycle;

TEST(Identify, ChipCodesChooseTheRow) {
    struct Case {
        std::uint8_t manu, dev;
        const char* row;  // the name of the row chosen
        cdrw::eWriteMethod method;
        int write_sector;
    };
    // One drive after another in the same run: the 0xDA/0x45 chip right
    // after the 0xDA/0x46 one gets its own write-sector size back.
    const Case cases[] = {
        {0xBF, 0xB6, "SST(SST39SF020)", cdrw::WRT_JEDEC, 128},
        {0xDA, 0x46, "WINBOND(W29C040)", cdrw::WRT_ATMEL, 256},
        {0xDA, 0x45, "WINBOND(W29C020CP)", cdrw::WRT_ATMEL, 128},
        {0x7F, 0x7F, "EON(EN29F002/EN29F002N)", cdrw::WRT_JEDEC, 128},
        {0x7F, 0xA1, "IMT(IM29002T)", cdrw::WRT_JEDEC, 128},
        {0x7F, 0xAE, "IMT(IM29F004B)", cdrw::WRT_JEDEC, 128},
        {0xC2, 0xB6, "MXIC(MX29LV004B)", cdrw::WRT_JEDEC, 128},
        {0xDA, 0x46, "WINBOND(W29C040)", cdrw::WRT_ATMEL, 256},
        {0xFF, 0xFF, "Unknown Flash Memory", cdrw::WRT_ATMEL, 128},
        {0x12, 0x34, "Unknown Flash Memory", cdrw::WRT_ATMEL, 128},
    };
    progpc::ProgramPc rig;
    rig.start_program();
    EXPECT_EQ(cdrw::_wWRITE_SEC_SIZE, 128);
    // Each drive carries a chip of the SST39SF020's make that answers the
    // case's codes; the drives stay attached as long as their chips.
    std::deque<sim::ChipModel> models;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.manu} << "/" << int{c.dev});
        models.push_back(sim::chip_catalogue()[static_cast<std::size_t>(sim::find_chip("SST39SF020"))]);
        models.back().manufacturer = c.manu;
        models.back().device = c.dev;
        rig.attach(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"), &models.back());
        rig.enter_upgrade_mode(0);
        ASSERT_EQ(cdrw::fgIdentifyFlash(), 1);
        ASSERT_LT(cdrw::_bFlashId, cdrw::kChipRows);
        EXPECT_STREQ(cdrw::_rManuInfo[cdrw::_bFlashId].pcFlashStr, c.row);
        EXPECT_EQ(cdrw::_eWrtMd, c.method);
        EXPECT_EQ(cdrw::_wWRITE_SEC_SIZE, c.write_sector);
    }
}

TEST(Identify, TrafficIsIdentifierModeThreeReadsAndReadMode) {
    progpc::ProgramPc rig;
    rig.start_program();
    sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"));
    rig.enter_upgrade_mode(0);
    drive.log_cycles();
    ASSERT_EQ(cdrw::fgIdentifyFlash(), 1);
    const std::vector<ChipCycle> expected = {
        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0x90}, {false, 0, 0},
        {false, 1, 0},        {false, 3, 0},        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55},
        {true, 0x5555, 0xF0},
    };
    EXPECT_EQ(drive.cycles(), expected);
    EXPECT_EQ(drive.drive().unexpected_window_cycles(), 0u) << describe(drive.drive().last_unexpected_window_write());
    EXPECT_EQ(drive.chip()->counters().unexpected_cycles, 0u) << describe(drive.chip()->last_unexpected());
    // Back in read mode: the array reads again.
    EXPECT_FALSE(drive.chip()->identifier_mode());
    ASSERT_EQ(cdrw::fgFlashBRead(0x100), 1);
    EXPECT_EQ(cdrw::_bRWData, drive.chip()->contents()[0x100]);
}

TEST(Identify, FailedWindowFailsIdentification) {
    progpc::ProgramPc rig(1'000'000);  // keeps the bounded wait short in real time
    rig.start_program();
    sim::FaultyDrive& drive = rig.attach_faulty(progpc::ProgramPc::cdrw_drive(0, "SST39SF020"));
    rig.enter_upgrade_mode(0);
    // Three command writes and three reads go through; the window then
    // fails in the middle of the read-mode command.
    drive.step_faults = ".......S";
    EXPECT_EQ(cdrw::fgIdentifyFlash(), 0);
    EXPECT_TRUE(drive.step_faults.empty());
}

}  // namespace

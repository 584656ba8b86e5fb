// Chip identification: the traffic on the chip, and the row, write method
// and write-sector size chosen for the codes the chip answers with.
#include <gtest/gtest.h>

#include <vector>

#include "flash/flash.h"
#include "tests/program/fake_flash.h"

namespace {

using progfake::Cycle;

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
    progfake::FakePc pc;
    progfake::start_program(pc);
    EXPECT_EQ(cdrw::_wWRITE_SEC_SIZE, 128);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.manu} << "/" << int{c.dev});
        progfake::FakeDrive drive(pc, {c.manu, c.dev, 0x40000, {}, false});
        drive.in_upgrade = true;
        ASSERT_EQ(cdrw::fgIdentifyFlash(), 1);
        ASSERT_LT(cdrw::_bFlashId, cdrw::kChipRows);
        EXPECT_STREQ(cdrw::_rManuInfo[cdrw::_bFlashId].pcFlashStr, c.row);
        EXPECT_EQ(cdrw::_eWrtMd, c.method);
        EXPECT_EQ(cdrw::_wWRITE_SEC_SIZE, c.write_sector);
    }
}

TEST(Identify, TrafficIsIdentifierModeThreeReadsAndReadMode) {
    progfake::FakePc pc;
    progfake::start_program(pc);
    progfake::FakeDrive drive(pc, progfake::chip_named("SST39SF020"));
    drive.in_upgrade = true;
    drive.chip.logging = true;
    ASSERT_EQ(cdrw::fgIdentifyFlash(), 1);
    const std::vector<Cycle> expected = {
        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0x90}, {false, 0, 0},
        {false, 1, 0},        {false, 3, 0},        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55},
        {true, 0x5555, 0xF0},
    };
    EXPECT_EQ(drive.chip.log, expected);
    EXPECT_EQ(drive.window_errors(), 0u) << drive.last_window_error();
    // Back in read mode: the array reads again.
    ASSERT_EQ(cdrw::fgFlashBRead(0x100), 1);
    EXPECT_EQ(cdrw::_bRWData, drive.chip.array[0x100]);
}

TEST(Identify, FailedWindowFailsIdentification) {
    progfake::FakePc pc;
    progfake::start_program(pc);
    pc.cycle_ns = 1000000;
    progfake::FakeDrive drive(pc, progfake::chip_named("SST39SF020"));
    drive.in_upgrade = true;
    drive.ready_answers = 7;  // fails in the middle of the read-mode command
    EXPECT_EQ(cdrw::fgIdentifyFlash(), 0);
}

}  // namespace

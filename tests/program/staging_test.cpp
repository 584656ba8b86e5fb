// Staging the image window by window into the two write buffers, their
// release, and an exhausted heap.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/driver.h"
#include "image/image.h"
#include "tests/support/program_pc.h"

namespace {

// Compares by length, since firmware may hold zero bytes that would end a string compare.
bool holds_bank(const cdrw::BYTE* block, int bank) {
    return std::memcmp(block, cdrw::payload_start(bank), cdrw::kBankSize) == 0;
}

// 0xFF is what erased flash reads as, the filling expected for windows past the image.
bool blank(const cdrw::BYTE* block) {
    for (cdrw::DWORD i = 0; i < cdrw::kBankSize; ++i)
        if (block[i] != 0xFF) return false;
    return true;
}

TEST(Staging, WindowsOfTheImageAndBeyond) {
    struct Case {
        cdrw::DWORD position;
        int first_bank;  // 0: past the image, both buffers blank
        int result;
    };
    // Each window is two 32 KB banks, so the first bank is position / 0x8000 + 1: 0x20000 gives 5.
    // The result is 2 while image remains behind the window and 1 from 0x30000 on, where the next
    // position, 0x40000, reaches the length 262144.
    const Case cases[] = {
        {0x00000, 1, 2}, {0x10000, 3, 2}, {0x20000, 5, 2}, {0x30000, 7, 1}, {0x40000, 0, 1}, {0x70000, 0, 1},
    };
    progpc::ProgramPc rig;
    rig.start_program();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        cdrw::dFLPos = c.position;
        EXPECT_EQ(cdrw::iReadFile(), c.result);
        EXPECT_EQ(cdrw::dFLPos, c.position + 0x10000);
        EXPECT_EQ(cdrw::dFLen, 262144);
        EXPECT_EQ(cdrw::_dISize, 0x10000u);
        EXPECT_EQ(cdrw::_bWBank, 2);
        ASSERT_NE(cdrw::_ppbWBuf[0], nullptr);
        ASSERT_NE(cdrw::_ppbWBuf[1], nullptr);
        EXPECT_EQ(cdrw::_ppbWBuf[2], nullptr);
        EXPECT_EQ(cdrw::_ppbWBuf[3], nullptr);
        if (c.first_bank != 0) {
            EXPECT_TRUE(holds_bank(cdrw::_ppbWBuf[0], c.first_bank));
            EXPECT_TRUE(holds_bank(cdrw::_ppbWBuf[1], c.first_bank + 1));
        } else {
            EXPECT_TRUE(blank(cdrw::_ppbWBuf[0]));
            EXPECT_TRUE(blank(cdrw::_ppbWBuf[1]));
        }
        cdrw::release_write_buffers();
        cdrw::release_write_buffers();  // a second release finds nothing to free
        for (cdrw::BYTE* slot : cdrw::_ppbWBuf) EXPECT_EQ(slot, nullptr);
    }
    // Six cases with two buffers each make 12; the repeated release must not raise the second
    // count.
    EXPECT_EQ(rig.pc.allocations, 12);
    EXPECT_EQ(rig.pc.releases, 12);
    EXPECT_EQ(rig.machine.heap().blocks_held(), 0u);
}

TEST(Staging, ExhaustedHeapEndsWithErrorElevenAndFreesTheFirstBuffer) {
    progpc::ProgramPc rig;
    rig.start_program();
    rig.machine.heap().set_limit(cdrw::kBankSize);  // room for one write buffer
    // The first 32 KB buffer uses up the limit, so the second allocation fails. The program ends
    // with 255 minus the error number, here 244, and the counts below show that the one buffer
    // granted was given back.
    EXPECT_EQ(progpc::exit_status_of([] { cdrw::iReadFile(); }), 255 - 11);
    EXPECT_NE(rig.pc.console.find("\nERR:fail to allocate memory!\n"), std::string::npos);
    EXPECT_EQ(rig.pc.allocations, 1);
    EXPECT_EQ(rig.pc.releases, 1);
    EXPECT_EQ(rig.machine.heap().blocks_held(), 0u);
    for (cdrw::BYTE* slot : cdrw::_ppbWBuf) EXPECT_EQ(slot, nullptr);
}

}  // namespace

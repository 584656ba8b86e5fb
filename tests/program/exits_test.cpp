// The two ways out of the program: the error exit for every code of the
// table, and the normal exit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run.h"
#include "getver/getver.h"
#include "image/image.h"
#include "sim/machine.h"

namespace {

// Masks and vectors are recorded before the program changes them, a test then puts the program in
// a given state, and after the exit the machine is compared with that record. Both exits end by
// throwing ProgramExit, so a test can catch the status and still inspect the machine.
class Exits : public ::testing::Test {
protected:
    void SetUp() override {
        cdrw::attach_pc(&pc);
        cdrw::reset_program_state();
        original_master = pc.inb(0x21);
        original_slave = pc.inb(0xA1);
        bios76 = pc.vector(0x76);
        bios77 = pc.vector(0x77);
    }

    // What a discovery leaves behind: masks saved, both vectors captured,
    // both lines masked after their waits.
    void after_discovery() {
        // The masks are saved once, ahead of both channels, because the enable and disable calls
        // below change them and the exit needs the earlier values to put back.
        cdrw::save_org_mask();
        for (cdrw::WORD base : {cdrw::WORD{0x1F0}, cdrw::WORD{0x170}}) {
            cdrw::set_all_port_value(base);
            cdrw::trap_irq();
            cdrw::enable_ide_irq();
            cdrw::disable_ide_irq();
        }
    }

    // Returns -1 when `end` comes back without throwing. The error statuses run from 255 down to
    // 242, so -1 cannot be mistaken for one of them.
    int exit_status(void (*end)(int16_t), int16_t code) {
        try {
            end(code);
        } catch (const cdrw::ProgramExit& exit) {
            return exit.status;
        }
        return -1;
    }

    sim::Machine pc;
    std::uint8_t original_master = 0, original_slave = 0;
    cdrw::InterruptHandler bios76 = nullptr, bios77 = nullptr;
};

TEST_F(Exits, ErrorExitForEveryCode) {
    for (int16_t code = 0; code < 14; ++code) {
        SCOPED_TRACE(code);
        // The machine lives through the whole loop, so each code needs the program state reset and
        // the baseline read again.
        SetUp();
        pc.screen().clear();
        after_discovery();
        cdrw::_wPort = 0x170;
        cdrw::_bMSSel = 0xB0;
        bool buffers_held = code >= 8 && code <= 11;
        if (buffers_held) {  // the write sequence or the staging was under way
            cdrw::_ppbWBuf[0] = static_cast<cdrw::BYTE*>(cdrw::malloc(32768));
            // Code 11 holds only the first buffer while codes 8 to 10 hold both, so the cleanup is
            // tried with one slot filled as well as with two.
            if (code != 11) cdrw::_ppbWBuf[1] = static_cast<cdrw::BYTE*>(cdrw::malloc(32768));
        }
        std::vector<sim::BusAccess> writes;
        // Reads are recorded too, despite the vector's name; the fourth entry checked below is
        // one. Tracing starts after the setup, so entry 0 is the first access of the exit itself.
        pc.set_trace([&](const sim::BusAccess& access) { writes.push_back(access); });

        int status = exit_status(cdrw::ErrMsg, code);

        EXPECT_EQ(status, 255 - code);
        EXPECT_EQ(pc.screen().rows()[1], std::string("ERR:") + cdrw::_ppcErrMsg[code]);
        for (cdrw::BYTE* slot : cdrw::_ppbWBuf) EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(pc.heap().blocks_held(), 0u);
        // The drive reset, on the selected channel, before the masks go back.
        ASSERT_GE(writes.size(), 4u);
        // Ports are the base 0x170 plus the register number: registers 2 and 1 are loaded before
        // the command goes to register 7, and the same port is then read back.
        EXPECT_EQ(writes[0].port, 0x172);
        EXPECT_EQ(writes[0].value, 0x88);
        EXPECT_EQ(writes[1].port, 0x171);
        EXPECT_EQ(writes[1].value, 0x03);
        EXPECT_EQ(writes[2].port, 0x177);
        EXPECT_EQ(writes[2].value, 0x81);
        EXPECT_EQ(writes[3].port, 0x177);
        EXPECT_FALSE(writes[3].write);
        EXPECT_EQ(pc.inb(0x21), original_master);
        EXPECT_EQ(pc.inb(0xA1), original_slave);
        EXPECT_EQ(pc.vector(0x76), bios76);
        EXPECT_EQ(pc.vector(0x77), bios77);
        // The callback refers to the local `writes`, so it is removed before that vector goes out
        // of scope.
        pc.set_trace({});
    }
}

TEST_F(Exits, MessageTableIsTheFixedOne) {
    EXPECT_STREQ(cdrw::_ppcErrMsg[0], "fail to initial IDE port, please reboot PC!");
    EXPECT_STREQ(cdrw::_ppcErrMsg[13], "flash size is smaller then the selected address!");
    // Only the two messages above are pinned word for word; the rest just have to be non-empty.
    for (const char* message : cdrw::_ppcErrMsg) EXPECT_NE(std::string(message), "");
}

TEST_F(Exits, NormalExitRestoresWhatDiscoveryTook) {
    after_discovery();
    int status = -1;
    try {
        cdrw::endproc();
    } catch (const cdrw::ProgramExit& exit) {
        status = exit.status;
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pc.inb(0xA1), original_slave);
    EXPECT_EQ(pc.vector(0x76), bios76);
    EXPECT_EQ(pc.vector(0x77), bios77);
}

TEST_F(Exits, NormalExitBeforeDiscoveryTouchesNothing) {
    std::vector<sim::BusAccess> writes;
    pc.set_trace([&](const sim::BusAccess& access) {
        // Only writes count here, so the exit may still read ports.
        if (access.write) writes.push_back(access);
    });
    try {
        cdrw::endproc();
    } catch (const cdrw::ProgramExit&) {
    }
    EXPECT_TRUE(writes.empty());
}

}  // namespace

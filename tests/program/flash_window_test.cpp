// The flash byte window on the wire: how an address is spread over the task
// file, the strobe values and their order, and a window that never gets
// ready.
#include <gtest/gtest.h>

#include <vector>

#include "flash/flash.h"
#include "tests/program/fake_pc.h"

namespace {

using progfake::Access;
using progfake::R;
using progfake::W;

TEST(FlashWindow, AddressesReachTheRegistersExactly) {
    struct Case {
        cdrw::DWORD addr;
        std::uint8_t features, high, low;
        std::uint8_t a16;  // bit 7 of every control value
    };
    const Case cases[] = {
        {0x5555, 0x00, 0x55, 0x55, 0x00}, {0x2AAA, 0x00, 0x2A, 0xAA, 0x00}, {0x10000, 0x00, 0x00, 0x00, 0x80},
        {0x20000, 0x01, 0x00, 0x00, 0x00}, {0x7FFFF, 0x03, 0xFF, 0xFF, 0x80},
        {0x80000, 0x00, 0x00, 0x00, 0x00},  // bits above A18 do not reach the chip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addr);
        progfake::FakePc pc;
        progfake::start_program(pc);
        pc.on_read = [](std::uint16_t port) -> std::uint8_t { return port == 0x1F3 ? 0x5A : 0x70; };

        ASSERT_EQ(cdrw::fgFlashBRead(c.addr), 1);
        EXPECT_EQ(cdrw::_bRWData, 0x5A);
        const std::vector<Access> read = {
            W(0x1F1, c.features), W(0x1F2, 0x15 | c.a16), W(0x1F5, c.high), W(0x1F4, c.low), R(0x1F7),
            W(0x1F2, 0x20 | c.a16), W(0x1F2, 0x08 | c.a16), R(0x1F3),
        };
        EXPECT_EQ(pc.accesses, read) << progfake::show(pc.accesses);

        pc.accesses.clear();
        cdrw::_bRWData = 0xC3;
        ASSERT_EQ(cdrw::fgFlashBWrite(c.addr), 1);
        const std::vector<Access> write = {
            W(0x1F1, c.features), W(0x1F2, 0x15 | c.a16), W(0x1F5, c.high), W(0x1F4, c.low), R(0x1F7),
            W(0x1F3, 0xC3), W(0x1F2, 0x20 | c.a16), W(0x1F2, 0x40 | c.a16), W(0x1F2, 0x42 | c.a16),
            W(0x1F2, 0x01 | c.a16),
        };
        EXPECT_EQ(pc.accesses, write) << progfake::show(pc.accesses);
    }
}

TEST(FlashWindow, SecondChannelAndRepeatedReads) {
    progfake::FakePc pc;
    progfake::start_program(pc, 0x170, 0xB0);
    ASSERT_EQ(cdrw::fgFlashBRead(0x12345), 1);
    ASSERT_EQ(cdrw::fgFlashBRead(0x12345), 1);
    const std::vector<Access> once = {
        W(0x171, 0x00), W(0x172, 0x95), W(0x175, 0x23), W(0x174, 0x45),
        R(0x177),       W(0x172, 0xA0), W(0x172, 0x88), R(0x173),
    };
    std::vector<Access> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(pc.accesses, twice) << progfake::show(pc.accesses);
}

TEST(FlashWindow, WindowThatNeverGetsReadyFailsBeforeAnyStrobe) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        progfake::FakePc pc;
        progfake::start_program(pc);
        pc.cycle_ns = 1000000;  // keeps the bounded wait short in real time
        pc.idle = 0xD0;
        cdrw::_bRWData = 0x3C;
        EXPECT_EQ(write ? cdrw::fgFlashBWrite(0x1234) : cdrw::fgFlashBRead(0x1234), 0);
        EXPECT_EQ(cdrw::_bRWData, 0x3C);
        // After the address phase only the wait's reads and drive selects.
        const std::vector<Access> writes = pc.writes();
        ASSERT_GE(writes.size(), 4u);
        for (std::size_t i = 4; i < writes.size(); ++i) ASSERT_EQ(writes[i], W(0x1F6, 0xA0)) << i;
        for (const Access& a : pc.accesses) EXPECT_NE(a.port, 0x1F3);
    }
}

}  // namespace

// JEDEC sequences on the window, and the toggle poll.
#include <gtest/gtest.h>

#include <vector>

#include "flash/flash.h"
#include "tests/program/fake_pc.h"

namespace {

using progfake::Access;
using progfake::R;
using progfake::W;

std::vector<Access> byte_write_below_64k(std::uint16_t addr, std::uint8_t data) {
    return {W(0x1F1, 0x00),   W(0x1F2, 0x15), W(0x1F5, addr >> 8), W(0x1F4, addr & 0xFF),
            R(0x1F7),         W(0x1F3, data), W(0x1F2, 0x20),      W(0x1F2, 0x40),
            W(0x1F2, 0x42),   W(0x1F2, 0x01)};
}

TEST(Jedec, SectorEraseCommandCarriesTheWholeSectorAddress) {
    progfake::FakePc pc;
    progfake::start_program(pc);
    ASSERT_EQ(cdrw::fgFlashErsCmd(0x3E000, 0x30), 1);

    std::vector<Access> expected = byte_write_below_64k(0x5555, 0xAA);
    for (const Access& a : byte_write_below_64k(0x2AAA, 0x55)) expected.push_back(a);
    for (const Access& a : {W(0x1F1, 0x01), W(0x1F2, 0x95), W(0x1F5, 0xE0), W(0x1F4, 0x00), R(0x1F7),
                            W(0x1F3, 0x30), W(0x1F2, 0xA0), W(0x1F2, 0xC0), W(0x1F2, 0xC2), W(0x1F2, 0x81)})
        expected.push_back(a);
    EXPECT_EQ(pc.accesses, expected) << progfake::show(pc.accesses);
    EXPECT_EQ(cdrw::_bRWData, 0x30);
}

TEST(Jedec, FailedFirstCycleSendsNothingMore) {
    for (bool erase : {false, true}) {
        SCOPED_TRACE(erase ? "fgFlashErsCmd" : "fgFlashCmd");
        progfake::FakePc pc;
        progfake::start_program(pc);
        pc.cycle_ns = 1000000;
        pc.idle = 0x50;
        EXPECT_EQ(erase ? cdrw::fgFlashErsCmd(0x3E000, 0x30) : cdrw::fgFlashCmd(0xF0), 0);
        int address_phases = 0;
        for (const Access& a : pc.writes()) {
            address_phases += a.port == 0x1F2 && (a.value & 0x7F) == 0x15 ? 1 : 0;
            EXPECT_NE(a.port, 0x1F3);
        }
        EXPECT_EQ(address_phases, 1);
    }
}

TEST(Jedec, TogglePollEndsWhenDq6AgreesTwiceInARow) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> reads;  // the bytes the chip shows at address 0
        int reads_taken;
    };
    const Case cases[] = {
        {"not_busy", {0x00, 0xFF, 0xFF, 0xFF}, 3},
        {"first_read_not_compared", {0x40, 0x00, 0x00}, 3},
        {"other_bits_do_not_matter", {0x00, 0x80, 0x01}, 3},
        {"toggling_a_while", {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x40}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progfake::FakePc pc;
        progfake::start_program(pc);
        std::size_t next = 0;
        pc.on_read = [&](std::uint16_t port) -> std::uint8_t {
            if (port != 0x1F3) return 0x70;
            return next < c.reads.size() ? c.reads[next++] : 0xEE;
        };
        EXPECT_EQ(cdrw::fgWaitToggle(), 1);
        EXPECT_EQ(next, static_cast<std::size_t>(c.reads_taken));
        for (const Access& a : pc.writes()) {
            if (a.port == 0x1F1 || a.port == 0x1F4 || a.port == 0x1F5) {
                EXPECT_EQ(a.value, 0) << "not address 0";
            }
        }
    }
}

TEST(Jedec, TogglePollGivesUpOnAChipThatNeverSettles) {
    progfake::FakePc pc;
    progfake::start_program(pc);
    pc.cycle_ns = 100000;
    pc.recording = false;
    std::uint8_t dq6 = 0;
    pc.on_read = [&](std::uint16_t port) -> std::uint8_t {
        if (port != 0x1F3) return 0x70;
        dq6 ^= 0x40;
        return dq6;
    };
    EXPECT_EQ(cdrw::fgWaitToggle(), 0);
    // Past the slowest chip erase of the supported parts.
    EXPECT_GE(pc.seconds(), 20.0);
}

}  // namespace

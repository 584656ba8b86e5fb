// Programming a write sector by either write method, data polling, and the
// read-back.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "flash/flash.h"
#include "image/image.h"
#include "tests/program/fake_flash.h"

namespace {

using progfake::Access;
using progfake::Cycle;
using progfake::R;
using progfake::W;

// The write sector under test sits at the start of write buffer 0.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        progfake::start_program(pc);
        buffer.fill(0xFF);
        cdrw::_ppbWBuf[0] = buffer.data();
        cdrw::_bWBank = 0;
        cdrw::_wWIdx = 0;
    }
    void TearDown() override { cdrw::_ppbWBuf[0] = nullptr; }

    void use(cdrw::eWriteMethod method, cdrw::WORD size) {
        cdrw::_eWrtMd = method;
        cdrw::_wWRITE_SEC_SIZE = size;
    }
    int count(const Access& wanted) const {
        int n = 0;
        for (const Access& a : pc.accesses) n += a == wanted ? 1 : 0;
        return n;
    }

    progfake::FakePc pc;
    std::array<cdrw::BYTE, 0x8000> buffer{};
};

TEST_F(Program, ErasedBytesNeedNoByteProgram) {
    use(cdrw::WRT_JEDEC, 128);
    ASSERT_EQ(cdrw::fgSProgramFlash(0x20000), 1);
    const std::vector<Access> expected = {W(0x1F6, 0xA0), W(0x1F1, 0x01)};
    EXPECT_EQ(pc.accesses, expected) << progfake::show(pc.accesses);
    EXPECT_EQ(cdrw::_wSecSum, 0x7F80);
}

TEST_F(Program, ByteProgramSendsOnlyTheBytesThatAreNotErased) {
    progfake::FakeDrive drive(pc, progfake::chip_named("SST39SF020"));
    drive.in_upgrade = true;
    for (std::uint32_t a = 0x3000; a < 0x3080; ++a) drive.chip.array[a] = 0xFF;
    drive.chip.logging = true;
    use(cdrw::WRT_JEDEC, 128);
    buffer[5] = 0x12;

    ASSERT_EQ(cdrw::fgSProgramFlash(0x3000), 1);
    EXPECT_EQ(cdrw::_wSecSum, 127 * 0xFF + 0x12);
    EXPECT_EQ(drive.chip.byte_programs, 1);
    EXPECT_EQ(drive.chip.array[0x3005], 0x12);
    // One program command, the byte, then the toggle poll's reads of address 0.
    const std::vector<Cycle> command = {
        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0xA0}, {true, 0x3005, 0x12}};
    ASSERT_GE(drive.chip.log.size(), command.size() + 3);
    EXPECT_EQ(std::vector<Cycle>(drive.chip.log.begin(), drive.chip.log.begin() + 4), command);
    for (std::size_t i = 4; i < drive.chip.log.size(); ++i) EXPECT_EQ(drive.chip.log[i], (Cycle{false, 0, 0}));
    EXPECT_EQ(drive.window_errors(), 0u) << drive.last_window_error();
}

TEST_F(Program, PageWriteSendsEveryByteThenPollsTheLast) {
    progfake::FakeDrive drive(pc, progfake::chip_named("W29C040"));
    drive.in_upgrade = true;
    drive.chip.logging = true;
    use(cdrw::WRT_ATMEL, 256);

    ASSERT_EQ(cdrw::fgSProgramFlash(0x100), 1);
    EXPECT_EQ(cdrw::_wSecSum, 0xFF00);
    EXPECT_EQ(drive.chip.page_writes, 1);
    std::vector<Cycle> expected = {{true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0xA0}};
    for (std::uint32_t i = 0; i < 256; ++i) expected.push_back({true, 0x100 + i, 0xFF});
    ASSERT_GT(drive.chip.log.size(), expected.size());
    EXPECT_EQ(std::vector<Cycle>(drive.chip.log.begin(), drive.chip.log.begin() + 259), expected);
    for (std::size_t i = 259; i < drive.chip.log.size(); ++i) EXPECT_EQ(drive.chip.log[i], (Cycle{false, 0x1FF, 0}));
    for (std::uint32_t a = 0x100; a < 0x200; ++a) ASSERT_EQ(drive.chip.array[a], 0xFF);
    EXPECT_EQ(drive.window_errors(), 0u) << drive.last_window_error();
}

TEST_F(Program, DataPollingWantsTwoEqualSamplesAndTheExpectedByte) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> samples;  // Sector Number reads after the last byte, in order
        int result;
        int strobes;
    };
    const Case cases[] = {
        // First sample, then: differs; equal but the extra read is wrong;
        // differs; equal and the extra read matches.
        {"settles_on_the_expected_byte", {0x11, 0x22, 0x22, 0x33, 0x5A, 0x5A, 0x5A}, 1, 5},
        {"settles_on_another_byte", {}, 0, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use(cdrw::WRT_ATMEL, 128);
        buffer[127] = 0x5A;
        std::size_t next = 0;
        pc.on_read = [&](std::uint16_t port) -> std::uint8_t {
            if (port != 0x1F3) return 0x70;
            return next < c.samples.size() ? c.samples[next++] : 0x00;
        };
        EXPECT_EQ(cdrw::fgSProgramFlash(0x1FF80), c.result);
        EXPECT_EQ(count(W(0x1F2, 0x88)), c.strobes);
        EXPECT_EQ(pc.delayed_ms, 5u);
        // The last byte's address phase: A16 and both Cylinder registers set,
        // Features left as the write sector's.
        std::size_t last_write = 0;
        for (std::size_t i = 0; i < pc.accesses.size(); ++i)
            if (pc.accesses[i] == W(0x1F2, 0x81)) last_write = i;
        const std::vector<Access> polling_start = {W(0x1F2, 0x95), W(0x1F5, 0xFF), W(0x1F4, 0xFF), R(0x1F7),
                                                   W(0x1F2, 0xA0), W(0x1F2, 0x88), R(0x1F3)};
        EXPECT_EQ(std::vector<Access>(pc.accesses.begin() + static_cast<long>(last_write) + 1,
                                      pc.accesses.begin() + static_cast<long>(last_write) + 8),
                  polling_start);
        pc.accesses.clear();
        pc.delayed_ms = 0;
    }
}

TEST_F(Program, VerifyReadsBackUntilTheFirstDifference) {
    struct Case {
        const char* name;
        int differing_byte;  // -1: none
        int result;
        int reads;
    };
    const Case cases[] = {
        {"equal", -1, 1, 128},
        {"first_byte_differs", 0, 0, 1},
        {"last_byte_differs", 127, 0, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        use(cdrw::WRT_JEDEC, 128);
        for (int i = 0; i < 128; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<cdrw::BYTE>(i * 3);
        int reads = 0;
        pc.on_read = [&](std::uint16_t port) -> std::uint8_t {
            if (port != 0x1F3) return 0x70;
            const int i = reads++;
            return static_cast<std::uint8_t>(buffer[static_cast<std::size_t>(i)] ^ (i == c.differing_byte ? 1 : 0));
        };
        cdrw::_bRWData = 0x77;
        cdrw::_wSecSum = 0x1234;
        EXPECT_EQ(cdrw::fgVerifyFlash(0x20000), c.result);
        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(count(W(0x1F1, 0x01)), 1);
        EXPECT_EQ(count(W(0x1F2, 0x15)), c.reads);
        for (const Access& a : pc.accesses) EXPECT_NE(a.port, 0x1F6);
        EXPECT_EQ(cdrw::_bRWData, 0x77);
        EXPECT_EQ(cdrw::_wSecSum, 0x1234);
        pc.accesses.clear();
    }
}

}  // namespace

// Programming a write sector by either write method, data polling, and the
// read-back.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "flash/flash.h"
#include "image/image.h"
#include "tests/support/program_pc.h"

namespace {

using progpc::Access;
using progpc::R;
using progpc::W;
using sim::ChipCycle;

// A drive in upgrade mode with the chip `chip` holding `flash`; the write
// sector under test sits at the start of write buffer 0.
class Program : public ::testing::Test {
protected:
    // _ppbWBuf[0] points into this fixture's own array, which is gone after the test; the global
    // must not keep that pointer.
    void TearDown() override { cdrw::_ppbWBuf[0] = nullptr; }

    // Replaces the whole rig, so a drive reference from an earlier call must not be used any more.
    // The write buffer is refilled with 0xFF, and bank 0 with index 0 makes its first byte the
    // first one programmed. Tests that want other data set it after this call.
    sim::FaultyDrive& fresh(const char* chip, std::vector<std::uint8_t> flash = {}) {
        rig = std::make_unique<progpc::ProgramPc>();
        rig->start_program();
        sim::FaultyDrive& drive = rig->attach_faulty(progpc::ProgramPc::cdrw_drive(0, chip, false, std::move(flash)));
        rig->enter_upgrade_mode(0);
        buffer.fill(0xFF);
        cdrw::_ppbWBuf[0] = buffer.data();
        cdrw::_bWBank = 0;
        cdrw::_wWIdx = 0;
        return drive;
    }
    // Sets by hand the method and write sector size that fgSProgramFlash and fgVerifyFlash work
    // with. The tests call it after fresh(), which starts the program anew.
    void use(cdrw::eWriteMethod method, cdrw::WORD size) {
        cdrw::_eWrtMd = method;
        cdrw::_wWRITE_SEC_SIZE = size;
    }
    // Counts accesses equal in direction, port and, for writes, value; a read is given by its port
    // alone, so R(0x1F3) counts the data bytes fetched.
    int count(const Access& wanted) const {
        int n = 0;
        for (const Access& a : rig->pc.accesses) n += a == wanted ? 1 : 0;
        return n;
    }
    // Drive and chip keep separate counts, since a cycle can be wrong for the window's protocol or
    // for the chip's command sequence. On failure the last offending one is printed.
    static void no_window_errors(sim::FaultyDrive& drive) {
        EXPECT_EQ(drive.drive().unexpected_window_cycles(), 0u) << describe(drive.drive().last_unexpected_window_write());
        EXPECT_EQ(drive.chip()->counters().unexpected_cycles, 0u) << describe(drive.chip()->last_unexpected());
    }

    std::unique_ptr<progpc::ProgramPc> rig;
    std::array<cdrw::BYTE, 0x8000> buffer{};
};

TEST_F(Program, ErasedBytesNeedNoByteProgram) {
    sim::FaultyDrive& drive = fresh("SST39SF020");
    use(cdrw::WRT_JEDEC, 128);
    ASSERT_EQ(cdrw::fgSProgramFlash(0x20000), 1);
    // Only the drive select and the address bits above A16 go out (0x20000 gives 0x01 in 0x1F1);
    // with nothing but 0xFF in the buffer, no byte follows.
    const std::vector<Access> expected = {W(0x1F6, 0xA0), W(0x1F1, 0x01)};
    EXPECT_EQ(rig->pc.accesses, expected) << progpc::show(rig->pc.accesses);
    // Skipped bytes still count in the sum: 128 * 0xFF = 0x7F80.
    EXPECT_EQ(cdrw::_wSecSum, 0x7F80);
    EXPECT_EQ(drive.chip()->counters().byte_programs, 0u);
}

TEST_F(Program, ByteProgramSendsOnlyTheBytesThatAreNotErased) {
    std::vector<std::uint8_t> flash = progpc::nothing_blank(0x40000);
    // Programming can't turn a 0 bit back into 1, so the target sector has to be blank first; the
    // rest of the chip is not.
    for (std::uint32_t a = 0x3000; a < 0x3080; ++a) flash[a] = 0xFF;
    sim::FaultyDrive& drive = fresh("SST39SF020", flash);
    drive.log_cycles();
    use(cdrw::WRT_JEDEC, 128);
    buffer[5] = 0x12;

    ASSERT_EQ(cdrw::fgSProgramFlash(0x3000), 1);
    EXPECT_EQ(cdrw::_wSecSum, 127 * 0xFF + 0x12);
    EXPECT_EQ(drive.chip()->counters().byte_programs, 1u);
    EXPECT_FALSE(drive.chip()->busy());
    EXPECT_EQ(drive.chip()->contents()[0x3005], 0x12);
    // One program command, the byte, then the toggle poll's reads of address 0.
    const std::vector<ChipCycle> command = {
        {true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0xA0}, {true, 0x3005, 0x12}};
    const std::vector<ChipCycle>& cycles = drive.cycles();
    // The toggle poll needs at least three reads, a dummy and two that agree, behind the four
    // writes of the command.
    ASSERT_GE(cycles.size(), command.size() + 3);
    EXPECT_EQ(std::vector<ChipCycle>(cycles.begin(), cycles.begin() + 4), command);
    for (std::size_t i = 4; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], (ChipCycle{false, 0, 0}));
    no_window_errors(drive);
}

TEST_F(Program, PageWriteSendsEveryByteThenPollsTheLast) {
    sim::FaultyDrive& drive = fresh("W29C040");
    drive.log_cycles();
    use(cdrw::WRT_ATMEL, 256);

    ASSERT_EQ(cdrw::fgSProgramFlash(0x100), 1);
    // The sum of a full page of 0xFF is 256 * 0xFF = 0xFF00, which still fits the 16 bits of a
    // WORD.
    EXPECT_EQ(cdrw::_wSecSum, 0xFF00);
    EXPECT_EQ(drive.chip()->counters().page_writes, 1u);
    EXPECT_FALSE(drive.chip()->busy());
    std::vector<ChipCycle> expected = {{true, 0x5555, 0xAA}, {true, 0x2AAA, 0x55}, {true, 0x5555, 0xA0}};
    // Unlike the byte program, a page write sends the 0xFF bytes as well, in ascending order after
    // a single command.
    for (std::uint32_t i = 0; i < 256; ++i) expected.push_back({true, 0x100 + i, 0xFF});
    const std::vector<ChipCycle>& cycles = drive.cycles();
    ASSERT_GT(cycles.size(), expected.size());
    EXPECT_EQ(std::vector<ChipCycle>(cycles.begin(), cycles.begin() + 259), expected);
    // Behind the 3 command cycles and 256 data bytes come only reads of 0x1FF, the last address of
    // the page 0x100 to 0x1FF.
    for (std::size_t i = 259; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], (ChipCycle{false, 0x1FF, 0}));
    for (std::uint32_t a = 0x100; a < 0x200; ++a) ASSERT_EQ(drive.chip()->contents()[a], 0xFF);
    no_window_errors(drive);
}

// The polling on a page-write part that has just taken its page, with the
// window lying about what the chip shows.
TEST_F(Program, DataPollingWantsTwoEqualSamplesAndTheExpectedByte) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> samples;  // Sector Number reads after the last byte, in order
        bool lies_for_good;                 // after them, every read shows bit 0 flipped
        int result;
        int strobes;
    };
    // A strobe precedes each sample but not the extra read, so the seven reads of the first case
    // take five strobes: 0x11, 0x22, 0x22 (equal, but the extra read gives 0x33), then 0x5A, 0x5A
    // and a matching extra read. In the second case 0x5A shows as 0x5B for good, and polling gives
    // up after the first sample and 1000 more.
    const Case cases[] = {
        // First sample, then: differs; equal but the extra read is wrong;
        // differs; equal and the extra read matches.
        {"settles_on_the_expected_byte", {0x11, 0x22, 0x22, 0x33, 0x5A, 0x5A, 0x5A}, false, 1, 5},
        {"settles_on_another_byte", {}, true, 0, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::FaultyDrive& drive = fresh("W29C020CP");
        use(cdrw::WRT_ATMEL, 128);
        // Polling compares with the last byte of the write sector, which is index 127 at a size of
        // 128.
        buffer[127] = 0x5A;
        drive.answer_reads(c.samples);
        if (c.lies_for_good) drive.flip_reads(0x01);
        // The sector ends at 0x1FFFF, so the polled address has A16 and all the lower bits set,
        // while A17 stays 0.
        EXPECT_EQ(cdrw::fgSProgramFlash(0x1FF80), c.result);
        EXPECT_EQ(count(W(0x1F2, 0x88)), c.strobes);
        EXPECT_EQ(rig->pc.paused_ms(), 5u);
        // The last byte's address phase: A16 and both Cylinder registers set,
        // Features left as the write sector's.
        const std::vector<Access>& accesses = rig->pc.accesses;
        // With A16 set, a byte write ends with 0x81 in 0x1F2. The polling doesn't write that
        // value, so its last occurrence marks the end of the page's last byte.
        std::size_t last_write = 0;
        for (std::size_t i = 0; i < accesses.size(); ++i)
            if (accesses[i] == W(0x1F2, 0x81)) last_write = i;
        const std::vector<Access> polling_start = {W(0x1F2, 0x95), W(0x1F5, 0xFF), W(0x1F4, 0xFF), R(0x1F7),
                                                   W(0x1F2, 0xA0), W(0x1F2, 0x88), R(0x1F3)};
        ASSERT_GE(accesses.size(), last_write + 8);
        EXPECT_EQ(std::vector<Access>(accesses.begin() + static_cast<long>(last_write) + 1,
                                      accesses.begin() + static_cast<long>(last_write) + 8),
                  polling_start);
        // All scripted samples must have been used up; otherwise the polling stopped sooner than
        // the case means it to.
        EXPECT_EQ(drive.read_answers_left(), 0u);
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
        // The chip holds the write sector, but for the differing byte.
        std::vector<std::uint8_t> flash = progpc::nothing_blank(0x40000);
        // Multiples of 3, cut to a byte, are distinct over 128 positions, so a byte read from the
        // wrong address within the sector can't pass as equal. The differing byte has bit 0
        // flipped: at index 0 the chip holds 0x01 against 0x00 in the buffer.
        for (int i = 0; i < 128; ++i)
            flash[0x20000 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(i * 3 ^ (i == c.differing_byte ? 1 : 0));
        fresh("SST39SF020", flash);
        use(cdrw::WRT_JEDEC, 128);
        for (int i = 0; i < 128; ++i) buffer[static_cast<std::size_t>(i)] = static_cast<cdrw::BYTE>(i * 3);
        // Marker values: a verify has to leave the data byte and the sector sum as it found them,
        // whatever its result.
        cdrw::_bRWData = 0x77;
        cdrw::_wSecSum = 0x1234;
        EXPECT_EQ(cdrw::fgVerifyFlash(0x20000), c.result);
        EXPECT_EQ(count(R(0x1F3)), c.reads);
        // The high address bits are set once for the sector, and the address phase is repeated for
        // each byte. It is 0x15 and not 0x95 because A16 is 0 at 0x20000.
        EXPECT_EQ(count(W(0x1F1, 0x01)), 1);
        EXPECT_EQ(count(W(0x1F2, 0x15)), c.reads);
        // 0x1F6 holds the drive selection: the verify relies on the drive being selected already.
        for (const Access& a : rig->pc.accesses) EXPECT_NE(a.port, 0x1F6);
        EXPECT_EQ(cdrw::_bRWData, 0x77);
        EXPECT_EQ(cdrw::_wSecSum, 0x1234);
    }
}

}  // namespace

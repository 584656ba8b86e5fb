// Upgrade mode and the flash byte window of a CD-RW drive, through port I/O:
// entry and leave with their faults, the drive still answering the discovery,
// address phases, read and write strobes, and what the window ignores.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "tests/sim/ide_host.h"
#include "harness/scenario.h"

namespace {

using idehost::Host;

// Bytes that differ with every address bit, A18 included.
std::vector<std::uint8_t> pattern(std::uint32_t size) {
    // i * 7 alone would repeat every 256 bytes, so the higher address bits are mixed in by the two
    // shifted terms. Address 0x100 holds 0x0D and 0x1234 holds 0x56. A byte depends on its address
    // and not on the size, so pattern(a + 1)[a] gives the expected byte at a without building the
    // whole image.
    std::vector<std::uint8_t> bytes(size);
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8) * 13 + (i >> 16) * 61);
    return bytes;
}

// Position 0 is the master and 1 the slave of channel 1. The chip name must be in the catalogue,
// because its index is used directly to size the flash contents.
sim::DriveConfig cdrw(int position, const char* chip = "SST39SF040") {
    sim::DriveConfig config;
    config.position = position;
    config.type = sim::DriveType::Cdrw;
    config.vendor = "VORN";
    config.product = "CD-RW RW-8432";
    config.revision = "Y.1W";
    config.chip = sim::find_chip(chip);
    config.flash = pattern(sim::chip_catalogue()[static_cast<std::size_t>(config.chip)].size);
    return config;
}

// A CD-RW drive at channel 1 slave, its host selecting it.
struct WindowBench {
    // Members are built in the order they are declared, so pc must stay above cd and host, which
    // both need it.
    explicit WindowBench(sim::DriveConfig config = cdrw(1)) : cd(scenario::attach_drive(pc, config)), host(pc) { host.select(1); }
    sim::Machine pc;
    sim::AtapiDrive& cd;
    Host host;
    // Valid for drives that carry a flash chip, as those from cdrw() do.
    sim::FlashChip& chip() { return *cd.chip(); }
};

TEST(UpgradeMode, EntryNeedsItsKeyAndEndsInTheReadyStatus) {
    WindowBench bench;
    Host& host = bench.host;
    // Register 3 (Sector Number) holds the key. With a wrong one the command is aborted: status
    // 0x41 is DRDY with ERR, and Error 0x04 is the abort bit.
    host.out(3, 0x00);
    host.command(0x80);
    EXPECT_EQ(host.status(), 0x41);
    EXPECT_EQ(host.in(1), 0x04);
    EXPECT_FALSE(bench.cd.in_upgrade_mode());

    host.out(3, 0x2A);
    host.command(0x80);
    // Entry takes simulated time: still busy after 150 ms, ready after 210 ms. Both sides are
    // checked, so a change to the drive's entry time outside that span fails here.
    bench.pc.delay_ms(150);
    EXPECT_EQ(host.status(), 0x80);
    bench.pc.delay_ms(60);
    // 0x70 is DRDY, DF and DSC together, the status by which a host knows that the window is open.
    EXPECT_EQ(host.status(), 0x70);
    EXPECT_TRUE(bench.cd.in_upgrade_mode());
    EXPECT_EQ(bench.cd.upgrade_entries(), 1);

    sim::Machine pc;  // a DVD-ROM drive has no upgrade mode
    // Differs from the CD-RW in nothing but type and position, so the refusal can only come from
    // the type.
    sim::DriveConfig dvd = cdrw(0);
    dvd.type = sim::DriveType::Cdrom;
    sim::AtapiDrive& rom = scenario::attach_drive(pc, dvd);
    Host rom_host(pc);
    rom_host.select(0);
    EXPECT_FALSE(idehost::enter_upgrade_mode(rom_host));
    EXPECT_EQ(rom_host.status(), 0x41);
    // Leaving is refused in the same way as entering, as an aborted command.
    idehost::leave_upgrade_mode(rom_host);
    EXPECT_EQ(rom_host.status(), 0x41);
    EXPECT_FALSE(rom.in_upgrade_mode());
}

TEST(UpgradeMode, LeaveRestartsTheFirmwareAndResetsTheChip) {
    WindowBench bench;
    Host& host = bench.host;
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    // 0x90 puts the chip into identifier mode, where address 0 reads as the SST manufacturer code
    // 0xBF and not as flash contents. The chip is left in that mode on purpose, so that the end of
    // the test can see the leave reset it.
    idehost::flash_command(host, 0x90);
    EXPECT_EQ(idehost::flash_read(host, 0), 0xBF);

    host.out(2, 0x88);
    host.out(1, 0x02);  // not the leave's Features
    host.command(0x81);
    // A refused leave sets ERR and changes nothing else: the drive stays in upgrade mode.
    EXPECT_EQ(host.status() & 0x01, 0x01);
    EXPECT_TRUE(bench.cd.in_upgrade_mode());

    idehost::leave_upgrade_mode(host);
    EXPECT_EQ(host.status(), 0x80);
    // The restart keeps the drive busy for more than 400 ms and at most 501 ms.
    bench.pc.delay_ms(400);
    EXPECT_EQ(host.status(), 0x80);
    bench.pc.delay_ms(101);
    // After the restart the status is 0x00, and Cylinder Low and High hold 0x14 and 0xEB, the
    // signature of a packet device after a reset.
    EXPECT_EQ(host.status(), 0x00);
    EXPECT_EQ(host.in(5), 0xEB);
    EXPECT_EQ(host.in(4), 0x14);
    EXPECT_FALSE(bench.cd.in_upgrade_mode());
    EXPECT_EQ(bench.cd.upgrade_leaves(), 1);
    EXPECT_FALSE(bench.chip().identifier_mode());
    EXPECT_EQ(bench.cd.unexpected_window_cycles(), 0u)  // the leave's 0x88 is not a step
        << sim::describe(bench.cd.last_unexpected_window_write());
}

TEST(UpgradeMode, FaultsKeepTheDriveFromReadyOrFromLeaving) {
    {
        sim::DriveConfig config = cdrw(1);
        config.faults.window_never_ready = true;
        WindowBench bench(config);
        EXPECT_FALSE(idehost::enter_upgrade_mode(bench.host));
        // Ample time compared with the normal entry of about 200 ms; the status then is the
        // ordinary 0x50, so a host that waits for 0x70 has to give up by timeout.
        bench.pc.delay_ms(1000);
        EXPECT_EQ(bench.host.status(), 0x50);
    }
    {
        sim::DriveConfig config = cdrw(1);
        config.faults.ignore_leave = true;
        WindowBench bench(config);
        ASSERT_TRUE(idehost::enter_upgrade_mode(bench.host));
        idehost::leave_upgrade_mode(bench.host);
        // Longer than a working leave takes, so a status still at 0x70 means the command was
        // ignored and is not just unfinished.
        bench.pc.delay_ms(600);
        EXPECT_EQ(bench.host.status(), 0x70);
        EXPECT_TRUE(bench.cd.in_upgrade_mode());
        EXPECT_EQ(bench.cd.upgrade_leaves(), 0);
    }
}

TEST(UpgradeMode, DriveStillAnswersResetAndInquiry) {
    WindowBench bench;
    Host& host = bench.host;
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    // DEVICE RESET puts the packet signature into the cylinder registers but doesn't end upgrade
    // mode: the status goes back to 0x70, not 0x00 as after a leave.
    host.command(0x08);
    bench.pc.delay_ms(3);
    EXPECT_EQ(host.in(5), 0xEB);
    EXPECT_EQ(host.in(4), 0x14);
    EXPECT_EQ(host.status(), 0x70);
    // INQUIRY with an allocation length of 38 in byte 4. The drive has 36 bytes to give, so the
    // data comes as one block of 36.
    const std::uint8_t inquiry[12] = {0x12, 0, 0, 0, 38};
    idehost::PacketRun run = idehost::run_packet(host, inquiry, 38);
    EXPECT_EQ(run.blocks, std::vector<std::size_t>{36});
    // Interrupt Reason 0x03 marks the status phase, when the packet command is complete.
    EXPECT_EQ(run.final_reason, 0x03);
    EXPECT_EQ(run.final_status, 0x70);
    EXPECT_TRUE(bench.cd.in_upgrade_mode());
    // The window must still read the right byte after the reset and the packet command.
    EXPECT_EQ(idehost::flash_read(host, 0x1234), pattern(0x1235)[0x1234]);
}

TEST(FlashWindow, AddressPhaseLatchesAndReadStrobesReadThere) {
    WindowBench bench;
    Host& host = bench.host;
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    const std::vector<std::uint8_t> bytes = pattern(512 * 1024);
    // The addresses cross each field of the split. 0x2ABCD goes out as 1 in register 1 (A17 and
    // A18), A16 = 0 in register 2, 0xAB in register 5 and 0xCD in register 4. 0x80001 lies past
    // the 512 KB chip and wraps to address 1, hence the mask 0x7FFFF.
    for (std::uint32_t address : {0x00000u, 0x0FFFFu, 0x10000u, 0x2ABCDu, 0x5A5A5u, 0x7FFFFu, 0x80001u}) {
        SCOPED_TRACE(address);
        host.out(1, static_cast<std::uint8_t>(address >> 17 & 3));
        host.out(2, static_cast<std::uint8_t>(0x15 | idehost::a16(address)));
        host.out(5, static_cast<std::uint8_t>(address >> 8));
        // The low byte must come last: it completes the address phase and starts the step that
        // makes the drive busy.
        host.out(4, static_cast<std::uint8_t>(address));
        EXPECT_NE(host.status(), 0x70);  // busy with the step
        ASSERT_TRUE(idehost::ready(host));
        // Taken after the address phase, so that the difference counts the read strobes alone.
        std::uint64_t reads = bench.chip().counters().reads;
        EXPECT_EQ(idehost::read_strobe(host, address), bytes[address & 0x7FFFF]);
        EXPECT_EQ(idehost::read_strobe(host, address), bytes[address & 0x7FFFF]);  // the same address again
        EXPECT_EQ(host.in(3), bytes[address & 0x7FFFF]);  // Sector Number keeps the byte, no new read
        EXPECT_EQ(bench.chip().counters().reads, reads + 2);
    }
    EXPECT_EQ(bench.cd.unexpected_window_cycles(), 0u);
}

// A strobe that reached the chip twice, or not at all, would break the command sequence before the
// data byte, so a correct program also proves the strobes of the unlock writes.
TEST(FlashWindow, WriteStrobeIsOneChipWriteCycle) {
    WindowBench bench;
    Host& host = bench.host;
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    const std::vector<std::uint8_t> bytes = pattern(512 * 1024);
    for (std::uint32_t address : {0x1FFFFu, 0x5ABCDu}) {
        idehost::flash_command(host, 0xA0);
        // Programming can clear bits but not set them, so the result is the old byte ANDed with
        // the data: address 0x1FFFF holds 0x29 and reads back as 0x09.
        idehost::flash_write(host, address, 0x0F);
        // Lets the byte program finish; until then reads return the chip's status and not its
        // contents.
        bench.pc.delay_ms(1);
        EXPECT_EQ(idehost::flash_read(host, address), bytes[address] & 0x0F) << address;
    }
    EXPECT_EQ(bench.chip().counters().byte_programs, 2u);
    EXPECT_EQ(bench.chip().counters().unexpected_cycles, 0u);
    EXPECT_EQ(bench.cd.unexpected_window_cycles(), 0u);
}

TEST(FlashWindow, MalformedSequencesAreIgnoredAndCounted) {
    using Writes = std::vector<std::pair<int, std::uint8_t>>;
    using State = sim::WindowState;
    // The last entry of the writes must itself be an unexpected one, since the test compares it
    // with the drive's record of the latest unexpected write.
    struct Case {
        const char* name;
        bool latch_first;  // a good address phase for address 0 (A16 = 0) before the writes
        Writes writes;
        State last_state;  // the window's state when the last unexpected write came
        bool last_busy;    // ... and whether it came while the drive was busy with a step
    };
    // A good write strobe is the data in register 3, then 0x20, 0x40, 0x42 and 0x01 in register 2;
    // a good read strobe is 0x20, then 0x08. Each case leaves out, swaps or alters something. In
    // a16_mismatch, 0xA0 is step 0x20 with A16 = 1 against a latched 0, so the state stays Latched
    // and the 0x08 after it is unexpected as well.
    const Case cases[] = {
        {"read_strobe_without_address_phase", false, {{2, 0x20}, {2, 0x08}}, State::None, false},
        {"write_strobe_without_address_phase", false, {{3, 0x00}, {2, 0x20}, {2, 0x40}, {2, 0x42}, {2, 0x01}},
         State::None, false},
        {"a16_mismatch", true, {{2, 0xA0}, {2, 0x08}}, State::Latched, false},
        {"low_before_high", false, {{1, 0}, {2, 0x15}, {4, 0x00}, {5, 0x00}, {2, 0x20}, {2, 0x08}}, State::None, false},
        {"write_strobe_without_0x42", true, {{3, 0x00}, {2, 0x20}, {2, 0x40}, {2, 0x01}}, State::Write40, false},
        {"read_code_without_0x20", true, {{2, 0x08}}, State::Latched, false},
        {"unknown_code", true, {{2, 0x33}, {2, 0x08}}, State::Latched, false},
        {"strobe_during_the_step", false, {{1, 0}, {2, 0x15}, {5, 0x00}, {4, 0x00}, {2, 0x20}, {2, 0x08}},
         State::Latched, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case, so the counters and the window state start fresh.
        WindowBench bench;
        Host& host = bench.host;
        ASSERT_TRUE(idehost::enter_upgrade_mode(host));
        if (c.latch_first) {
            ASSERT_TRUE(idehost::address_phase(host, 0));
        }
        // A copy, not a reference, because the chip's counters go on changing while the writes are
        // sent.
        sim::FlashCounters before = bench.chip().counters();
        // Sent back to back without waiting for ready, which strobe_during_the_step depends on.
        for (const auto& [reg, value] : c.writes) host.out(reg, value);
        EXPECT_EQ(bench.chip().counters().reads, before.reads);
        EXPECT_EQ(bench.chip().counters().unexpected_cycles, before.unexpected_cycles);  // no write reached it
        // A lower bound, because one early mistake can make several later writes unexpected.
        EXPECT_GE(bench.cd.unexpected_window_cycles(), 1u);
        // The last of them is kept, for a failing check to print.
        const sim::UnexpectedWrite& last = bench.cd.last_unexpected_window_write();
        EXPECT_EQ(last.reg, c.writes.back().first);
        EXPECT_EQ(last.value, c.writes.back().second);
        EXPECT_EQ(last.state, c.last_state) << sim::describe(last);
        EXPECT_EQ(last.busy, c.last_busy);
        // The last case leaves a step in progress, which must end before the next address phase
        // can be accepted.
        ASSERT_TRUE(idehost::ready(host));
        EXPECT_EQ(idehost::flash_read(host, 0x10000), pattern(0x10001)[0x10000]);  // a good read still works
    }
}

TEST(FlashWindow, OnlyTheSelectedDriveDecodes) {
    sim::Machine pc;
    sim::AtapiDrive& master = scenario::attach_drive(pc, cdrw(0));
    sim::AtapiDrive& slave = scenario::attach_drive(pc, cdrw(1));
    Host host(pc);
    host.select(1);
    // Both drives are put into upgrade mode, so that selection alone decides which one acts on the
    // strobes.
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    host.select(0);
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    idehost::flash_command(host, 0xA0);
    idehost::flash_write(host, 0x100, 0x00);
    pc.delay_ms(1);
    EXPECT_EQ(idehost::flash_read(host, 0x100), 0x00);
    EXPECT_EQ(master.chip()->counters().byte_programs, 1u);
    // Zero reads shows that the polling and read strobes meant for the master didn't reach the
    // slave's chip either.
    EXPECT_EQ(slave.chip()->counters().reads, 0u);
    EXPECT_EQ(slave.chip()->counters().unexpected_cycles, 0u);
    // The slave keeps its original 0x0D, where the master now holds 0x00.
    EXPECT_EQ(slave.chip()->contents()[0x100], pattern(0x101)[0x100]);
    EXPECT_EQ(slave.unexpected_window_cycles(), 0u);
}

// A device of none of the simulated PC's own classes that notes the
// writes reaching it.
class NotingDevice final : public sim::IdeDevice {
public:
    std::uint8_t read_register(int) override { return 0x00; }
    void write_register(int reg, std::uint8_t value, bool selected) override {
        // Noted whether or not the device is selected; addressed counts just the writes meant for
        // it, so a test can tell the two apart.
        last[static_cast<std::size_t>(reg)] = value;
        if (selected) ++addressed;
    }
    std::uint16_t read_data() override { return 0x0000; }
    void write_data(std::uint16_t) override {}
    bool interrupt_pending() const override { return false; }

    std::array<int, 9> last{-1, -1, -1, -1, -1, -1, -1, -1, -1};  // by register, -1 for none
    int addressed = 0;
};

// The window's steps and a Drive/Head write that keeps the selection reach
// the device beside the drive too, as writes not addressed to it, whatever
// its class, wherever the drive sits, and when it came after the selection.
TEST(FlashWindow, TheDeviceBesideLatchesEveryStepNotAddressedToIt) {
    enum class Beside { Disk, Cdrom, OtherClass };
    struct Case {
        const char* name;
        int drive;  // its position on channel 1
        Beside beside;
    };
    const std::vector<Case> cases = {
        {"disk as master", 1, Beside::Disk},
        {"disk as slave", 0, Beside::Disk},
        {"cdrom as master", 1, Beside::Cdrom},
        {"another class as master, attached last", 1, Beside::OtherClass},
        {"another class as slave, attached last", 0, Beside::OtherClass},
    };
    // An address with A16 = 1, so the Sector Count values carry 0x80: the last strobe leaves 0x81
    // there, with 0x45 and 0x23 in the cylinder registers and 0 in Features.
    constexpr std::uint32_t kAt = 0x12345;
    constexpr std::uint8_t kByte = 0x5A;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine pc;
        sim::AtapiDrive& cd = scenario::attach_drive(pc, cdrw(c.drive));
        const int beside = 1 - c.drive;
        if (c.beside == Beside::Disk) pc.attach(beside, sim::make_ide_device(scenario::disk(beside), pc.clock()));
        if (c.beside == Beside::Cdrom) pc.attach(beside, sim::make_ide_device(scenario::cdrom(beside), pc.clock()));
        Host host(pc);
        host.select(c.drive);
        ASSERT_TRUE(idehost::enter_upgrade_mode(host));
        NotingDevice* noting = nullptr;
        if (c.beside == Beside::OtherClass) {
            auto device = std::make_unique<NotingDevice>();
            // The pointer is taken before ownership moves to the machine, and stays good while pc
            // lives.
            noting = device.get();
            // Attached after the drive was selected and entered upgrade mode, so this device
            // missed both and has noted nothing yet.
            pc.attach(beside, std::move(device));
        }

        // Repeats the current selection. For the device attached late this is the one Drive/Head
        // write it sees, and the check of kDriveHead below needs it.
        host.select(c.drive);
        idehost::flash_command(host, 0xA0);
        idehost::flash_write(host, kAt, kByte);
        pc.delay_ms(1);
        EXPECT_EQ(cd.chip()->counters().byte_programs, 1u);
        // The old byte 0xE7 ANDed with 0x5A leaves 0x42 in the chip.
        EXPECT_EQ(cd.chip()->contents()[kAt], pattern(kAt + 1)[kAt] & kByte);
        EXPECT_EQ(cd.unexpected_window_cycles(), 0u);

        // What the last write strobe left in the task file.
        const std::uint8_t count = static_cast<std::uint8_t>(0x01 | idehost::a16(kAt));
        const std::uint8_t low = kAt & 0xFF, high = kAt >> 8 & 0xFF;
        if (noting) {
            // Every write went to the drive, so none may arrive marked as selected.
            EXPECT_EQ(noting->addressed, 0);
            EXPECT_EQ(noting->last[sim::ide::kFeatures], kAt >> 17 & 3);
            EXPECT_EQ(noting->last[sim::ide::kSectorCount], count);
            EXPECT_EQ(noting->last[sim::ide::kSectorNumber], kByte);
            EXPECT_EQ(noting->last[sim::ide::kCylinderLow], low);
            EXPECT_EQ(noting->last[sim::ide::kCylinderHigh], high);
            EXPECT_EQ(noting->last[sim::ide::kDriveHead], c.drive ? 0xB0 : 0xA0);
            // No command was issued after the device was attached; the window works through the
            // other registers alone.
            EXPECT_EQ(noting->last[sim::ide::kCommand], -1);
        } else {
            // These classes keep no notes, so they are selected and their registers read back.
            // Selecting is left until now because it would have taken the strobes away from the
            // drive.
            host.select(beside);
            EXPECT_EQ(host.in(sim::ide::kSectorCount), count);
            EXPECT_EQ(host.in(sim::ide::kSectorNumber), kByte);
            EXPECT_EQ(host.in(sim::ide::kCylinderLow), low);
            EXPECT_EQ(host.in(sim::ide::kCylinderHigh), high);
        }
    }
}

TEST(FlashWindow, OutsideUpgradeModeTheStepsArePlainRegisterWrites) {
    WindowBench bench;
    Host& host = bench.host;
    idehost::flash_write(host, 0x12345, 0x5A);
    // Run for its register writes; the byte it returns means nothing here, as no chip read takes
    // place.
    idehost::read_strobe(host, 0x12345);
    // The last value written to Sector Count: read strobe 0x08 with 0x80 for A16 = 1. The other
    // registers keep the data byte and address from flash_write().
    EXPECT_EQ(host.in(2), 0x88);
    EXPECT_EQ(host.in(3), 0x5A);
    EXPECT_EQ(host.in(4), 0x45);
    EXPECT_EQ(host.in(5), 0x23);
    EXPECT_EQ(bench.chip().counters().reads, 0u);
    EXPECT_EQ(bench.chip().counters().unexpected_cycles, 0u);
    EXPECT_EQ(bench.cd.unexpected_window_cycles(), 0u);
}

TEST(FlashWindow, LeavingUpgradeModeEndsAStuckProgram) {
    sim::DriveConfig config = cdrw(1);
    // Makes a program operation that never finishes on its own.
    config.faults.stuck_busy = 1;
    WindowBench bench(config);
    Host& host = bench.host;
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    idehost::flash_command(host, 0xA0);
    idehost::flash_write(host, 0x100, 0x00);
    bench.pc.delay_ms(100);
    // While a program runs, bit 6 of the chip's output flips on each read, so two reads that
    // differ in 0x40 show a busy chip.
    std::uint8_t first = idehost::flash_read(host, 0);
    std::uint8_t second = idehost::flash_read(host, 0);
    EXPECT_NE(first & 0x40, second & 0x40);  // still toggling
    idehost::leave_upgrade_mode(host);
    // Covers the drive's restart, after which it can be put into upgrade mode again.
    bench.pc.delay_ms(600);
    EXPECT_FALSE(bench.chip().busy());
    ASSERT_TRUE(idehost::enter_upgrade_mode(host));
    // The byte still holds its old value 0x0D: ending the stuck program didn't store the 0x00.
    EXPECT_EQ(idehost::flash_read(host, 0x100), pattern(0x101)[0x100]);
}

}  // namespace

// The fault decorator on a real drive: each fault fires where and when it
// is armed and nowhere else, the chip's own fault counts come back as they
// were, and the chip cycles it reports are the ones the window carried.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/ata_disk.h"
#include "sim/chip_catalogue.h"
#include "sim/faulty_drive.h"
#include "sim/devices.h"
#include "tests/sim/ide_host.h"

namespace {

using idehost::Host;

// A CD-RW drive at channel 1 master behind the decorator, in upgrade mode,
// its chip erased.
struct Faulty {
    explicit Faulty(const char* chip, bool enter = true) {
        sim::DriveConfig config;
        config.type = sim::DriveType::Cdrw;
        config.chip = sim::find_chip(chip);
        config.flash = std::vector<std::uint8_t>(sim::chip_catalogue()[static_cast<std::size_t>(config.chip)].size, 0xFF);
        auto wrapped = std::make_unique<sim::FaultyDrive>(sim::make_ide_device(config, pc.clock()));
        drive = wrapped.get();
        pc.attach(0, std::move(wrapped));
        if (enter) {
            EXPECT_TRUE(idehost::enter_upgrade_mode(host));
        }
    }
    sim::FlashChip& chip() { return *drive->chip(); }
    // A byte program, waited out; false when the chip is still busy after a second.
    bool program(std::uint32_t address, std::uint8_t value) {
        idehost::flash_command(host, 0xA0);
        idehost::flash_write(host, address, value);
        return settle();
    }
    bool erase_sector(std::uint32_t address) {
        idehost::flash_command(host, 0x80);
        idehost::flash_write(host, 0x5555, 0xAA);
        idehost::flash_write(host, 0x2AAA, 0x55);
        idehost::flash_write(host, address, 0x30);
        return settle();
    }
    bool settle() {
        const std::uint64_t until = pc.clock().now() + sim::kNsPerSecond;
        while (pc.clock().now() < until) {
            if (!chip().busy()) return true;
            pc.delay_ms(1);
        }
        return false;
    }

    sim::Machine pc;
    Host host{pc};
    sim::FaultyDrive* drive = nullptr;
};

TEST(FaultyDrive, TakesAnAtapiDriveOnly) {
    sim::Clock clock;
    sim::DriveConfig cdrom;
    cdrom.type = sim::DriveType::Cdrom;
    EXPECT_NO_THROW(sim::FaultyDrive(sim::make_ide_device(cdrom, clock)));
    EXPECT_THROW(sim::FaultyDrive(std::make_unique<sim::AtaDisk>()), std::invalid_argument);
    EXPECT_THROW(sim::FaultyDrive(nullptr), std::invalid_argument);
    // A decorator is not the drive it decorates.
    EXPECT_THROW(sim::FaultyDrive(std::make_unique<sim::FaultyDrive>(sim::make_ide_device(cdrom, clock))),
                 std::invalid_argument);
}

TEST(FaultyDrive, ProgramFaultsFireAtTheirAddressAndOperationOnly) {
    Faulty rig("SST39SF020");
    rig.drive->program_faults[0x1000] = ".V";
    rig.drive->program_faults[0x3000] = "S";
    // The unlock cycles pass 0x5555 and 0x2AAA: no program begins there.
    rig.drive->program_faults[0x5555] = "V";
    ASSERT_TRUE(rig.program(0x1000, 0x5A));  // '.'
    ASSERT_TRUE(rig.program(0x1001, 0x5A));  // another address
    ASSERT_TRUE(rig.erase_sector(0x1000));
    ASSERT_TRUE(rig.program(0x1000, 0x5A));  // 'V'
    ASSERT_TRUE(rig.program(0x2000, 0x5A));
    EXPECT_FALSE(rig.program(0x3000, 0x5A));  // 'S'
    const std::vector<std::uint8_t>& flash = rig.chip().contents();
    EXPECT_EQ(flash[0x1000], 0x5B);
    EXPECT_EQ(flash[0x1001], 0xFF);  // erased with its sector after its program
    EXPECT_EQ(flash[0x2000], 0x5A);
    EXPECT_EQ(flash[0x3000], 0xFF);
    EXPECT_EQ(rig.drive->program_faults[0x1000], "");
    EXPECT_EQ(rig.drive->program_faults[0x3000], "");
    EXPECT_EQ(rig.drive->program_faults[0x5555], "V");
    // The chip's own counts are as they were.
    EXPECT_EQ(rig.chip().faults().bad_write, 0);
    EXPECT_EQ(rig.chip().faults().stuck_busy, 0);
    // A reset ends the stuck program, as on the chip.
    idehost::flash_write(rig.host, 0x5555, 0xF0);
    EXPECT_FALSE(rig.chip().busy());
}

TEST(FaultyDrive, PageWriteFaultFiresWhenThePageIsWritten) {
    Faulty rig("W29C020CP");
    rig.drive->program_faults[0x100] = "V";
    idehost::flash_command(rig.host, 0xA0);
    for (std::uint32_t i = 0; i < 128; ++i) idehost::flash_write(rig.host, 0x100 + i, static_cast<std::uint8_t>(i));
    EXPECT_EQ(rig.drive->program_faults[0x100], "");
    EXPECT_EQ(rig.chip().faults().bad_write, 1);  // armed until the write cycle begins
    rig.pc.delay_ms(1);
    idehost::ready(rig.host);
    EXPECT_EQ(rig.chip().faults().bad_write, 0);
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.chip().contents()[0x100], 0x01);
    EXPECT_EQ(rig.chip().contents()[0x101], 0x01);
    EXPECT_EQ(rig.chip().counters().page_writes, 1u);
}

TEST(FaultyDrive, EraseFaultsFollowTheErasesInOrder) {
    Faulty rig("SST39SF020");
    rig.drive->erase_faults = "F.";
    ASSERT_TRUE(rig.program(0x0000, 0x12));
    ASSERT_TRUE(rig.program(0x1000, 0x34));
    ASSERT_TRUE(rig.erase_sector(0x0010));
    ASSERT_TRUE(rig.erase_sector(0x1020));
    EXPECT_EQ(rig.chip().contents()[0x0FFF], 0x00);  // failed: the whole sector reads 0x00
    EXPECT_EQ(rig.chip().contents()[0x1000], 0xFF);
    EXPECT_EQ(rig.drive->sector_erases(), (std::vector<std::uint32_t>{0x0010, 0x1020}));
    EXPECT_EQ(rig.drive->erase_faults, "");
    EXPECT_EQ(rig.chip().faults().erase_fail, 0);
}

TEST(FaultyDrive, CyclesAreTheOnesTheWindowCarried) {
    Faulty rig("SST39SF040");
    rig.drive->log_cycles();
    idehost::flash_write(rig.host, 0x5555, 0xAA);
    EXPECT_EQ(idehost::flash_read(rig.host, 0x7ABCD), 0xFF);
    // A strobe out of order carries nothing.
    idehost::address_phase(rig.host, 0x100);
    rig.host.out(2, 0x40);
    idehost::leave_upgrade_mode(rig.host);
    const std::vector<sim::ChipCycle> expected = {{true, 0x5555, 0xAA}, {false, 0x7ABCD, 0}};
    EXPECT_EQ(rig.drive->cycles(), expected);

    rig.drive->log_cycles([](const sim::ChipCycle& cycle) { return cycle.write; });
    ASSERT_TRUE(rig.host.wait_not_busy(1'000'000));
    ASSERT_TRUE(idehost::enter_upgrade_mode(rig.host));
    idehost::flash_read(rig.host, 0x10);
    idehost::flash_write(rig.host, 0x10, 0x77);
    EXPECT_EQ(rig.drive->cycles(), (std::vector<sim::ChipCycle>{{true, 0x10, 0x77}}));
}

TEST(FaultyDrive, StepAndCommandFaults) {
    {
        SCOPED_TRACE("a step that never ends");
        Faulty rig("SST39SF020");
        rig.drive->step_faults = ".S";
        EXPECT_TRUE(idehost::address_phase(rig.host, 0x10));
        EXPECT_FALSE(idehost::address_phase(rig.host, 0x20));
        EXPECT_EQ(rig.host.in(3), 0xD0);
        rig.drive->log_cycles();
        idehost::write_strobe(rig.host, 0x20, 0x55);
        EXPECT_TRUE(rig.drive->cycles().empty());
        // The next command ends it.
        idehost::leave_upgrade_mode(rig.host);
        EXPECT_NE(rig.host.status(), 0xD0);
    }
    {
        SCOPED_TRACE("a command the drive never gets");
        Faulty rig("SST39SF020", false);
        rig.drive->command_faults[0x80] = "N";
        EXPECT_FALSE(idehost::enter_upgrade_mode(rig.host));
        EXPECT_FALSE(rig.drive->drive().in_upgrade_mode());
        EXPECT_TRUE(idehost::enter_upgrade_mode(rig.host));
    }
    {
        SCOPED_TRACE("a command that ends with ERR");
        Faulty rig("SST39SF020", false);
        rig.drive->command_faults[0xA0] = "E";
        const std::uint8_t stop[12] = {0x1B};
        idehost::PacketRun run = idehost::run_packet(rig.host, stop, 12);
        EXPECT_TRUE(run.packet_taken);  // asking for the packet is not the end of the command
        EXPECT_EQ(run.final_status, 0x51);
        run = idehost::run_packet(rig.host, stop, 12);
        EXPECT_EQ(run.final_status, 0x50);
    }
}

TEST(FaultyDrive, ReadFaultsChangeWhatTheHostSees) {
    Faulty rig("SST39SF020");
    rig.drive->answer_status({0x71, 0xD0});
    EXPECT_EQ(rig.host.status(), 0x71);
    EXPECT_EQ(rig.host.alt_status(), 0xD0);
    EXPECT_EQ(rig.host.status(), 0x70);
    rig.drive->hold_status(0x50, 2);
    EXPECT_EQ(rig.host.status(), 0x50);
    EXPECT_EQ(rig.host.status(), 0x50);
    EXPECT_EQ(rig.host.status(), 0x70);

    rig.drive->answer_reads({0x12, 0x34});
    rig.drive->flip_reads(0x80, 3);
    EXPECT_EQ(idehost::flash_read(rig.host, 0), 0x92);
    EXPECT_EQ(idehost::flash_read(rig.host, 0), 0xB4);
    EXPECT_EQ(idehost::flash_read(rig.host, 0), 0x7F);
    EXPECT_EQ(idehost::flash_read(rig.host, 0), 0xFF);
    EXPECT_EQ(rig.drive->read_answers_left(), 0u);
    rig.drive->keep_toggling(2);
    const std::uint8_t first = idehost::flash_read(rig.host, 0);
    const std::uint8_t second = idehost::flash_read(rig.host, 0);
    EXPECT_NE(first & 0x40, second & 0x40);
    EXPECT_EQ(idehost::flash_read(rig.host, 0), 0xFF);
    EXPECT_EQ(rig.chip().contents()[0], 0xFF);  // the chip itself unchanged
}

}  // namespace

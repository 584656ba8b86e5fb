// The recording of a PC's drives: the program's discovery on the real PC,
// watched on the bus, written down as a machine file that --machine reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/discovery_recorder.h"
#include "app/hardware.h"
#include "app/machine_file.h"
#include "realpc/real_pc.h"
#include "sim/devices.h"
#include "sim/faulty_drive.h"
#include "tests/realpc/machine_port_bus.h"

namespace {

sim::DriveConfig disk_at(int position) {
    sim::DriveConfig disk;
    disk.position = position;
    disk.type = sim::DriveType::Disk;
    return disk;
}

// Records the PC `machine` is and reads the file back as --machine would.
sim::MachineConfig record(sim::Machine& machine, std::string& text, std::string* screen = nullptr) {
    hwtest::MachinePortBus bus(machine);
    app::DiscoveryRecorder recorder(bus);
    realpc::RealPc pc(recorder, -1, -1, false, bus);
    EXPECT_EQ(app::run_discovery(pc), 0);
    if (screen) *screen = pc.screen().text();
    text = recorder.machine_file();

    char path[] = "/tmp/cdrw-record-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << text;
    sim::MachineConfig config;
    std::string error;
    EXPECT_TRUE(app::load_machine_file(path, config, error)) << error << "\n" << text;
    std::remove(path);
    return config;
}

TEST(Recording, WritesTheDrivesAsTheyAnswered) {
    sim::DriveConfig last = hwtest::qemu_cdrom(3, "2.5+");
    last.vendor = "A\"B\\C";
    last.product = "DVD\x01ROM";
    last.inquiry_length = 38;
    sim::Machine machine(sim::MachineConfig{1000, {disk_at(0), hwtest::qemu_cdrom(1, "Y.1W"), last}});

    std::string text;
    sim::MachineConfig config = record(machine, text);
    ASSERT_EQ(config.drives.size(), 3u) << text;

    const sim::DriveConfig& disk = config.drives[0];
    EXPECT_EQ(disk.position, 0);
    EXPECT_EQ(disk.type, sim::DriveType::Disk);

    const sim::DriveConfig& first = config.drives[1];
    EXPECT_EQ(first.position, 1);
    EXPECT_EQ(first.type, sim::DriveType::Cdrom);
    EXPECT_EQ(first.vendor, "QEMU    ");  // the padding is kept, so the listing is the same
    EXPECT_EQ(first.product, "QEMU DVD-ROM    ");
    EXPECT_EQ(first.revision, "Y.1W");
    EXPECT_EQ(first.inquiry_length, 36);

    const sim::DriveConfig& recorded = config.drives[2];
    EXPECT_EQ(recorded.position, 3);
    EXPECT_EQ(recorded.vendor, "A\"B\\C   ");
    EXPECT_EQ(recorded.product, "DVD?ROM         ");
    EXPECT_NE(text.find("# position 3: INQUIRY bytes that are not printable"), std::string::npos) << text;
    EXPECT_EQ(recorded.revision, "2.5+");
    // Its INQUIRY went out with the limit lowered to 36 by the drive before;
    // it still sent its 38 bytes, in two blocks, and both count.
    EXPECT_EQ(recorded.inquiry_length, 38);
}

TEST(Recording, NoDriveFoundEndsAsTheProgramDoes) {
    sim::Machine machine(sim::MachineConfig{1000, {disk_at(2)}});
    std::string text, screen;
    sim::MachineConfig config = record(machine, text, &screen);
    EXPECT_NE(screen.find("No CD-ROM drive are detected."), std::string::npos) << screen;
    ASSERT_EQ(config.drives.size(), 1u) << text;
    EXPECT_EQ(config.drives[0].position, 2);
    EXPECT_EQ(config.drives[0].type, sim::DriveType::Disk);
}

// The status alone does not tell a disk: a place can read ready with an
// error (0x41), as a disk does after its aborted DEVICE RESET, and still
// be none (beside a slave, an absent master can). IDENTIFY DEVICE tells
// them apart. Here the place is a drive that never gets the discovery's
// DEVICE RESET and whose task file an aborted command left without the
// signature: it reads 0x41 and aborts IDENTIFY DEVICE.
TEST(Recording, APlaceThatAbortsIdentifyIsNoDisk) {
    sim::Machine machine(sim::MachineConfig{1000, {disk_at(0), hwtest::qemu_cdrom(3, "Y.1W")}});
    auto deaf = std::make_unique<sim::FaultyDrive>(sim::make_ide_device(hwtest::qemu_cdrom(2), machine.clock()));
    deaf->command_faults[sim::ide::kCmdDeviceReset] = "N";
    machine.attach(2, std::move(deaf));
    machine.outb(0x176, 0xA0);
    machine.outb(0x174, 0x00);
    machine.outb(0x175, 0x00);
    machine.outb(0x177, sim::ide::kCmdIdentifyDevice);
    ASSERT_EQ(machine.inb(0x177), 0x41);

    std::string text;
    sim::MachineConfig config = record(machine, text);
    ASSERT_EQ(config.drives.size(), 2u) << text;
    EXPECT_EQ(config.drives[0].position, 0);
    EXPECT_EQ(config.drives[0].type, sim::DriveType::Disk);
    EXPECT_EQ(config.drives[1].position, 3);
    EXPECT_EQ(config.drives[1].type, sim::DriveType::Cdrom);
}

}  // namespace

// The recording of a PC's drives: the program's discovery on the real PC,
// watched on the bus, written down as a machine file that --machine reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/hardware.h"
#include "app/machine_file.h"
#include "realpc/real_pc.h"
#include "tests/hardware/fake_ide_bus.h"

namespace {

// Records the PC on `bus` and reads the file back as --machine would.
sim::MachineConfig record(fake::IdeBus& bus, std::string& text, std::string* screen = nullptr) {
    app::DiscoveryRecorder recorder(bus);
    realpc::RealPc pc(recorder, -1, -1, false);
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
    fake::IdeBus bus;
    bus.drives[0] = fake::disk();
    bus.drives[1] = fake::atapi("Y.1W");
    bus.drives[1].block_limit = 16;  // a reply in three blocks counts whole
    bus.drives[3] = fake::atapi("2.5+");
    bus.drives[3].vendor = "A\"B\\C   ";
    bus.drives[3].product = "DVD\x01ROM         ";
    bus.drives[3].reply_length = 38;

    std::string text;
    sim::MachineConfig config = record(bus, text);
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

    const sim::DriveConfig& last = config.drives[2];
    EXPECT_EQ(last.position, 3);
    EXPECT_EQ(last.vendor, "A\"B\\C   ");
    EXPECT_EQ(last.product, "DVD?ROM         ");
    EXPECT_NE(text.find("# position 3: INQUIRY bytes that are not printable"), std::string::npos) << text;
    EXPECT_EQ(last.revision, "2.5+");
    // Its INQUIRY went out with the limit lowered to 36 by the drive before;
    // it still sent its 38 bytes, in two blocks.
    EXPECT_EQ(last.inquiry_length, 38);
}

TEST(Recording, NoDriveFoundEndsAsTheProgramDoes) {
    fake::IdeBus bus;
    bus.drives[2] = fake::disk();
    std::string text, screen;
    sim::MachineConfig config = record(bus, text, &screen);
    EXPECT_NE(screen.find("No CD-ROM drive are detected."), std::string::npos) << screen;
    ASSERT_EQ(config.drives.size(), 1u) << text;
    EXPECT_EQ(config.drives[0].position, 2);
    EXPECT_EQ(config.drives[0].type, sim::DriveType::Disk);
}

// A channel with a slave only: the absent master reads 0x41 as a disk after
// its aborted DEVICE RESET would; IDENTIFY DEVICE tells them apart.
TEST(Recording, APhantomMasterIsNoDisk) {
    fake::IdeBus bus;
    bus.drives[0] = fake::disk();
    bus.drives[2] = fake::phantom();
    bus.drives[3] = fake::atapi("Y.1W");
    std::string text;
    sim::MachineConfig config = record(bus, text);
    ASSERT_EQ(config.drives.size(), 2u) << text;
    EXPECT_EQ(config.drives[0].position, 0);
    EXPECT_EQ(config.drives[0].type, sim::DriveType::Disk);
    EXPECT_EQ(config.drives[1].position, 3);
    EXPECT_EQ(config.drives[1].type, sim::DriveType::Cdrom);
}

}  // namespace

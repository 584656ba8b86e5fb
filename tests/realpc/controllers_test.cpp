// Controllers beyond the two legacy channels: the --channel option, the
// mapping of the program's ports, the ioports check over the mapped ports,
// and the disk controllers read from a small fixture tree of sysfs files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/hardware.h"
#include "app/options.h"
#include "realpc/channel_map.h"
#include "realpc/hardware_checks.h"
#include "realpc/ide_controllers.h"
#include "sim/devices.h"
#include "tests/realpc/machine_port_bus.h"

namespace {

namespace fs = std::filesystem;

// Channels are numbered from 1 in the option and from 0 in the map, so `1=` fills `channels[0]`.
// The parser changes a map that already holds the legacy ports.
TEST(ChannelOption, TakesBaseAndControlPortsForEitherChannel) {
    struct Case {
        const char* text;
        int channel;
        unsigned base, control;
    };
    // Hexadecimal is taken in either case, and plain decimal too: 360 is 0x168 and 878 is 0x36E.
    for (const Case& c : {Case{"1=0x1e8,0x3ee", 0, 0x1E8, 0x3EE}, Case{"2=0xC000,0xc00a", 1, 0xC000, 0xC00A},
                          Case{"2=360,878", 1, 0x168, 0x36E}}) {
        SCOPED_TRACE(c.text);
        realpc::ChannelMap map;
        std::string error;
        ASSERT_TRUE(realpc::parse_channel_option(c.text, map, error)) << error;
        EXPECT_EQ(map.channels[static_cast<std::size_t>(c.channel)].base, c.base);
        EXPECT_EQ(map.channels[static_cast<std::size_t>(c.channel)].control, c.control);
        // The channel not named must keep its legacy base: after `1=...` channel 2 is still at
        // 0x170, after `2=...` channel 1 is still at 0x1F0.
        EXPECT_EQ(map.channels[static_cast<std::size_t>(1 - c.channel)].base, c.channel == 0 ? 0x170 : 0x1F0);
    }
    struct Bad {
        const char* text;
        const char* problem;
    };
    // Each text breaks one rule. A base of 0x1e8 takes the eight ports up to 0x1ef, so a control
    // port of 0x1ec falls inside them; 0x10000 is one past the last port; 0x3eg has a digit that
    // is not hexadecimal. The base 0xfff8 still fits, ending at 0xffff, so there only the zero
    // control port is at fault.
    for (const Bad& c : {Bad{"3=0x1e8,0x3ee", "the channel is 1 or 2"}, Bad{"1=0x1e8", "is not CHANNEL=BASE,CTRL"},
                         Bad{"1=0x1e9,0x3ee", "multiple of 8"}, Bad{"1=0x1e8,0x1ec", "outside the command block"},
                         Bad{"1=0x10000,0x3ee", "from 0 to 0xffff"}, Bad{"1=0x1e8,0x3eg", "from 0 to 0xffff"},
                         Bad{"1=0xfff8,0", "the control port must be non-zero"}}) {
        SCOPED_TRACE(c.text);
        realpc::ChannelMap map;
        std::string error;
        EXPECT_FALSE(realpc::parse_channel_option(c.text, map, error));
        EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    }
}

TEST(ChannelOption, OnlyWithHardwareAndNeverTwoChannelsOnOnePort) {
    EXPECT_EQ(app::parse_options({"--channel", "1=0x1e8,0x3ee"}).error, "cdrwupd: --channel: only with --hardware");
    EXPECT_EQ(app::parse_options({"--list-controllers"}).error, "cdrwupd: --list-controllers: only with --hardware");
    // One option is enough to clash: channel 1 is moved onto 0x170, where channel 2 still sits by
    // default. The check therefore has to look at the finished map, defaults included.
    EXPECT_EQ(app::parse_options({"--hardware", "--channel", "1=0x170,0x3ee"}).error,
              "cdrwupd: --channel: channel 1 and channel 2 share ports");
    // The option may be repeated, and each use adds to the same map instead of starting a new one.
    app::Parsed both = app::parse_options({"--hardware", "--channel", "1=0x1e8,0x3ee", "--channel", "2=0x168,0x36e"});
    ASSERT_TRUE(both.options) << both.error;
    EXPECT_EQ(both.options->channels.channels[0].base, 0x1E8);
    EXPECT_EQ(both.options->channels.channels[1].control, 0x36E);
    EXPECT_TRUE(app::parse_options({"--hardware", "--report", "r.json"}).options);
}

// A port in a command block keeps its offset from the base: 0x177 is 0x170 plus 7, so with a base
// of 0x1E8 it becomes 0x1EF. The control port is replaced as a whole. Other ports, such as 0x21
// and 0x3F7, pass through unchanged.
TEST(ChannelMapping, MovesEachProgramPortOfBothChannels) {
    realpc::ChannelMap map;
    std::string error;
    ASSERT_TRUE(realpc::parse_channel_option("2=0x1e8,0x3ee", map, error));
    ASSERT_TRUE(realpc::parse_channel_option("1=0xc000,0xc00a", map, error));
    struct Case {
        cdrw::WORD program, pc;
    };
    for (const Case& c : {Case{0x1F0, 0xC000}, Case{0x1F7, 0xC007}, Case{0x3F6, 0xC00A}, Case{0x170, 0x1E8},
                          Case{0x177, 0x1EF}, Case{0x376, 0x3EE}, Case{0x21, 0x21}, Case{0x3F7, 0x3F7}})
        EXPECT_EQ(map.map(c.program), c.pc) << std::hex << c.program;

    // A drive on the sound-card ports answers where the program looks for channel 2.
    sim::Machine machine;
    machine.attach(0, sim::make_ide_device(hwtest::qemu_cdrom(0), machine.clock()));
    hwtest::MachinePortBus bus(machine);
    // Must come before the first access, since the last check reads the front of the log.
    bus.keep_log();
    realpc::ChannelMap to_primary;
    // After this line both channels point at 0x1F0, and the parser accepts it; the next line moves
    // channel 1 away. Looking for shared ports is left to `parse_options`, which sees the whole
    // command line.
    ASSERT_TRUE(realpc::parse_channel_option("2=0x1f0,0x3f6", to_primary, error));
    ASSERT_TRUE(realpc::parse_channel_option("1=0x1e8,0x3ee", to_primary, error));
    realpc::MappedPortBus mapped(bus, to_primary);
    // Selects device 0 through the drive/head register, so that the reset on the next line reaches
    // the attached drive.
    mapped.outb(0x176, 0xA0);
    mapped.outb(0x177, 0x08);  // DEVICE RESET: the signature, once the drive is done
    // The wait goes by the machine's virtual time, so it costs the test nothing; reading at once
    // could find the drive still busy.
    bus.sleep_ms(5);
    // 0xEB and 0x14 in the cylinder registers are the signature of a packet device, which shows
    // that the drive itself answered through the mapping.
    EXPECT_EQ(mapped.inb(0x175), 0xEB);
    EXPECT_EQ(mapped.inb(0x174), 0x14);
    // The log lies below the mapping and so shows the PC's port: 0x176 is offset 6 of channel 2,
    // which lands on 0x1F0 plus 6.
    EXPECT_EQ(bus.log.front().port, 0x1F6);
}

TEST(ChannelMapping, TheIoportsCheckCoversTheMappedPorts) {
    realpc::ChannelMap map;
    std::string error;
    ASSERT_TRUE(realpc::parse_channel_option("2=0x1e8,0x3ee", map, error));
    const char* ioports =
        "0000-0cf7 : PCI Bus 0000:00\n"
        "  01e8-01ef : pata_legacy\n"
        "  03ee-03ee : pata_legacy\n"
        "0d00-ffff : PCI Bus 0000:00\n"
        "  c000-c00f : 0000:00:01.1\n";
    // The same text gives two answers. By default only the legacy ports matter, and just the PCI
    // bus range covers them, which is no driver's claim. With channel 2 moved, the two
    // `pata_legacy` lines overlap its ports and are reported.
    EXPECT_EQ(realpc::ioports_refusal(ioports), "");  // the legacy channels are free
    EXPECT_EQ(realpc::ioports_refusal(ioports, map),
              "cdrwupd --hardware: the IDE ports 01e8-01ef, 03ee are held by the kernel driver pata_legacy; unload it "
              "(modprobe -r pata_legacy) or boot with modprobe.blacklist=pata_legacy");
}

// A fixture tree of /sys/bus/pci/devices: one file per attribute, and the
// driver as a link, as the kernel lays them out.
class SysfsTree : public ::testing::Test {
protected:
    // Process number and test name keep tests that run at the same time out of each other's tree.
    // The directory itself appears with the first call of `device`.
    fs::path root = fs::temp_directory_path() / ("cdrw-sysfs-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void TearDown() override { fs::remove_all(root); }

    // Writes one PCI device with fixed vendor and device numbers. `resource` is written as it
    // comes, because each line from `bar` already ends in a newline. An empty `driver` means no
    // link at all, as for an unbound device.
    void device(const std::string& address, const std::string& class_code, const std::string& resource,
                const std::string& driver = "") {
        fs::path dir = root / "devices" / address;
        fs::create_directories(dir);
        std::ofstream(dir / "class") << class_code << "\n";
        std::ofstream(dir / "vendor") << "0x8086\n";
        std::ofstream(dir / "device") << "0x7010\n";
        std::ofstream(dir / "resource") << resource;
        if (!driver.empty()) {
            fs::create_directories(root / "drivers" / driver);
            // A relative link is resolved from the directory it lies in, so two steps up from
            // `devices/<address>` lead to the root of the tree.
            fs::create_symlink("../../drivers/" + driver, dir / "driver");
        }
    }
};

// One line of a `resource` file. Each number takes at most 18 characters, so a line is 57 long at
// most and fits the buffer.
std::string bar(unsigned long long start, unsigned long long end, unsigned long long flags) {
    char line[80];
    std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", start, end, flags);
    return line;
}

TEST_F(SysfsTree, ReadsModesPortsAndDriversAndListsTheOptions) {
    // A BAR of zeros is one the PC has not assigned.
    const std::string none = bar(0, 0, 0);
    // Legacy on both channels (the BARs unused), bound to ata_piix.
    device("0000:00:01.1", "0x010180", none + none + none + none + bar(0xc040, 0xc04f, 0x40101) + none, "ata_piix");
    // Native on channel 2 only, no driver.
    device("0000:00:05.0", "0x01018f",
           bar(0xd000, 0xd007, 0x40101) + bar(0xd008, 0xd00b, 0x40101) + bar(0xd010, 0xd017, 0x40101) +
               bar(0xd018, 0xd01b, 0x40101) + none + none);
    // Native on channel 1 without ports assigned.
    device("0000:00:06.0", "0x010185", none + none + none + none + none + none);
    device("0000:00:1f.2", "0x010601", none, "ahci");
    device("0000:00:02.0", "0x030000", none);  // a VGA card: not listed

    std::vector<realpc::DiskController> found = realpc::read_disk_controllers(root / "devices");
    // The VGA card is left out. The indexes below count on ascending addresses, an order that
    // walking a directory does not promise by itself.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].address, "0000:00:01.1");
    EXPECT_EQ(found[0].driver, "ata_piix");
    EXPECT_FALSE(found[0].channels[0].native);
    // Channel 2 is in legacy mode here, so its ports are the fixed ones although its BARs are
    // zero.
    EXPECT_EQ(found[0].channels[1].ports->base, 0x170);
    EXPECT_EQ(found[1].driver, "");
    // The last byte of the class, 0x8f, has bits 0 and 2 set, which mark channels 1 and 2 as
    // native. Channel 2 then takes its ports from the third and fourth BARs.
    EXPECT_TRUE(found[1].channels[1].native);
    EXPECT_EQ(found[1].channels[1].ports->base, 0xD010);
    EXPECT_EQ(found[1].channels[1].ports->control, 0xD01A);  // Alternate Status: byte 2 of the control block
    // Native but with zero BARs: the channel must have no ports, neither port 0 nor the legacy
    // ones.
    EXPECT_FALSE(found[2].channels[0].ports.has_value());
    EXPECT_TRUE(found[3].ahci());

    std::string listing = realpc::controllers_listing(found);
    // No device in the tree uses 0x1e8 or 0x168, so the last two options are suggestions the
    // listing adds on its own.
    for (const char* line : {"0000:00:01.1 [8086:7010] IDE controller (class 0x010180), kernel driver ata_piix",
                             "channel 1: legacy mode, 0x1f0-0x1f7, 0x3f6", "--channel 1=0x1f0,0x3f6",
                             "channel 2: native mode, 0xd010-0xd017, 0xd01a", "--channel 2=0xd010,0xd01a",
                             "channel 1: native mode, no ports assigned",
                             "0000:00:1f.2 [8086:7010] AHCI (SATA) controller, kernel driver ahci: its drives cannot be "
                             "reached through task-file ports",
                             "--channel 2=0x1e8,0x3ee", "--channel 2=0x168,0x36e"})
        EXPECT_NE(listing.find(line), std::string::npos) << line << "\n" << listing;
    EXPECT_EQ(listing.find("0000:00:02.0"), std::string::npos);
}

TEST_F(SysfsTree, NoDriveFoundNamesTheChannelsLookedAtAndTheControllersSeen) {
    device("0000:00:1f.2", "0x010601", bar(0, 0, 0), "ahci");
    std::string note = app::no_drive_note(realpc::ChannelMap{}, realpc::read_disk_controllers(root / "devices"));
    // `rfind` from position 0 matches only at the start, so the note has to open with this
    // sentence. The ports in it come from the default map.
    EXPECT_EQ(note.rfind("cdrwupd: no drive answered on channel 1 (0x1f0,0x3f6) or channel 2 (0x170,0x376).", 0), 0u)
        << note;
    EXPECT_NE(note.find("AHCI (SATA) controller"), std::string::npos) << note;
    EXPECT_NE(note.find("--channel 2=0x1e8,0x3ee"), std::string::npos) << note;
}

TEST(SysfsFiles, ForeignTextIsNoController) {
    // Missing prefix, no digits, a wrong digit, a value above 24 bits and trailing text are each
    // rejected outright, not read as far as they make sense.
    for (const char* text : {"", "0x", "010180", "0x01018g", "0x1000000", "  0x010180 junk"})
        EXPECT_FALSE(realpc::controller_from("x", text, "", "", "", "").has_value()) << text;
    // A short or broken resource file leaves the native channel without ports.
    std::optional<realpc::DiskController> c = realpc::controller_from("x", "0x010105\n", "0x1", "0x2", "0xd000 0xd007\n", "");
    ASSERT_TRUE(c.has_value());
    // The class 0x010105 makes channel 1 native, but its only resource line lacks the flags, so no
    // ports can be taken from it. The controller is still reported.
    EXPECT_FALSE(c->channels[0].ports.has_value());
    // Short numbers are padded to four digits, so 0x1 and 0x2 become 0001 and 0002.
    EXPECT_EQ(c->ids, "0001:0002");
}

}  // namespace

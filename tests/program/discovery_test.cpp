// Drive discovery over the simulated PC: which positions are found, what the
// inventory holds for each reply length, and what the operator sees.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "getver/getver.h"
#include "harness/scenario.h"

namespace {

using scenario::cdrom;
using scenario::cdrw;
using scenario::disk;
using scenario::machine;

std::string listing(int number, const std::string& model, const std::string& revision) {
    // '[' and not "[": GCC 12 at -O3 takes a one-character literal + std::string&& for a -Wrestrict fault.
    return '[' + std::to_string(number) + "] : " + model + " ( firmware versin : " + revision + " )";
}

TEST(DemoPc, ShowsDetectionListAndRefusal) {
    scenario::Result run = scenario::run(sim::demo_machine(), "q\r");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> rows = run.rows();
    std::vector<std::string> expected = {
        "Detecting CD-ROM drives (Check 2 IDE cables, 4 ports)",
        "Check IDE #1 ok.",
        "Check IDE #2 ok.",
        "In this system, there are 3 drives on IDE port",
        "This firmware for upgrade only support firmware version is Y.*W.",
        "",
        listing(1, "VORN    CD-RW RW-8432   ", "Y.1W "),
        listing(2, "VORN    DVD-ROM DV-516  ", "D.2A "),
        listing(3, "VORN    CD-RW RW-1610   ", "y.2w "),
        "",
        "Please slect one dirve for upgrade ( q : quit ) : q",
        "Your choice is not in the above list. Thanks your using.",
        "",
        ">>> Please REBOOT your PC !",
    };
    ASSERT_GE(rows.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;
    // The banner went by before discovery cleared the screen.
    EXPECT_TRUE(run.console.starts_with("CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation. \n"));
}

struct Placement {
    const char* name;
    std::vector<int> cdrw_positions;
    std::vector<int> expected_positions;  // inventory rows in order
};

void PrintTo(const Placement& param, std::ostream* out) { *out << param.name; }

class Positions : public ::testing::TestWithParam<Placement> {};

TEST_P(Positions, InventoryIsPackedInPositionOrder) {
    std::vector<sim::DriveConfig> drives;
    for (int position : GetParam().cdrw_positions) drives.push_back(cdrw(position));
    scenario::Result run = scenario::run(machine(drives), "q\r");
    EXPECT_EQ(run.status, 0);
    const std::vector<int>& expected = GetParam().expected_positions;
    for (std::size_t row = 0; row < 4; ++row) {
        if (row < expected.size()) {
            EXPECT_EQ(cdrw::found_drive[row].drive_num, expected[row]) << row;
            EXPECT_STREQ(cdrw::found_drive[row].firmware_version, "Y.1W ");
        } else {
            EXPECT_STREQ(cdrw::found_drive[row].model_name, "") << row;
        }
    }
    EXPECT_TRUE(run.screen_has("Check IDE #1 ok.\nCheck IDE #2 ok.\n"));
    EXPECT_TRUE(run.screen_has("there are " + std::to_string(expected.size()) + " drives"));
}

INSTANTIATE_TEST_SUITE_P(Discovery, Positions,
                         ::testing::Values(Placement{"channel_2_only", {2, 3}, {2, 3}},
                                           Placement{"position_3_only", {3}, {3}},
                                           Placement{"four_drives", {0, 1, 2, 3}, {0, 1, 2, 3}},
                                           Placement{"slave_and_master", {1, 2}, {1, 2}}),
                         [](const auto& p) { return std::string(p.param.name); });

// Counts PACKET commands written to one channel's command register.
int packets_to(const std::vector<sim::BusAccess>& trace, std::uint16_t command_port) {
    int count = 0;
    for (const sim::BusAccess& access : trace)
        if (access.write && access.port == command_port && access.value == 0xA0) ++count;
    return count;
}

TEST(Discovery, HardDiskIsSkippedWithoutAnInquiry) {
    std::vector<sim::BusAccess> trace;
    scenario::Result run = scenario::run(machine({disk(0), cdrw(2)}), "q\r", 1, [&](sim::Machine& pc) {
        pc.set_trace([&](const sim::BusAccess& access) { trace.push_back(access); });
    });
    EXPECT_EQ(packets_to(trace, 0x1F7), 0);
    EXPECT_EQ(packets_to(trace, 0x177), 1);
    EXPECT_EQ(cdrw::found_drive[0].drive_num, 2);
    EXPECT_TRUE(run.screen_has("there are 1 drives"));
}

TEST(Discovery, ReplyLengthsDecideTheRevisionText) {
    struct Case {
        int length;
        const char* revision;  // as the inventory holds it
        const char* model;
    };
    const Case cases[] = {
        {36, "Y.1W ", "VORN    CD-RW RW-8432   "},  // the space set before the INQUIRY stays
        {37, "Y.1W ", "VORN    CD-RW RW-8432   "},  // the odd last byte is not read
        {38, "Y.1W", "VORN    CD-RW RW-8432   "},   // two more bytes copied; the zero ends the text
        {33, "", "VORN    CD-RW RW-8432   "},     // an odd byte count: byte 32 is never read
        {20, "", "VORN    CD-R"},                  // too short for a revision: only what arrived
        {120, "Y.1W", "VORN    CD-RW RW-8432   "},  // more than the receive area holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        sim::DriveConfig drive = cdrw(1);
        drive.inquiry_length = c.length;
        scenario::Result run = scenario::run(machine({drive}), "q\r");
        EXPECT_EQ(run.status, 0);
        EXPECT_STREQ(cdrw::found_drive[0].firmware_version, c.revision);
        EXPECT_STREQ(cdrw::found_drive[0].model_name, c.model);
        EXPECT_LE(cdrw::byte_count_save, 38u);
    }
}

TEST(Discovery, OversizeRepliesNeverOverrunTheReceiveArea) {
    for (bool one_block : {false, true}) {
        SCOPED_TRACE(one_block ? "one block" : "several blocks");
        sim::DriveConfig big = cdrw(0);
        big.inquiry_length = 120;
        big.faults.oversize_block = one_block;
        scenario::Result run = scenario::run(machine({big, cdrw(3, "Y.3W")}), "q\r");
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.screen_has("there are 2 drives"));
        EXPECT_STREQ(cdrw::found_drive[0].firmware_version, "Y.1W");
        EXPECT_STREQ(cdrw::found_drive[1].firmware_version, "Y.3W ");
    }
}

TEST(Discovery, ShorterReplyLowersTheNextDrivesLimit) {
    sim::DriveConfig first = cdrw(0);
    sim::DriveConfig second = cdrw(1, "Y.2W");
    second.inquiry_length = 38;
    std::vector<std::uint8_t> limits;  // byte count low written before each PACKET
    scenario::Result run = scenario::run(machine({first, second}), "q\r", 1, [&](sim::Machine& pc) {
        pc.set_trace([&](const sim::BusAccess& access) {
            if (access.write && access.port == 0x1F4) limits.push_back(static_cast<std::uint8_t>(access.value));
        });
    });
    ASSERT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits[0], 38);
    EXPECT_EQ(limits[1], 36);
    EXPECT_STREQ(cdrw::found_drive[1].firmware_version, "Y.2W ");  // copy capped at 36 bytes
}

// A drive whose earlier neighbour lowered the limit sends its whole reply in
// small blocks: all of its model name arrived, so all of it is listed. The
// revision copy is as long as the lowered limit allows.
TEST(Discovery, WholeModelNameOfAReplyInBlocksBelowALoweredLimit) {
    struct Case {
        int first_length;        // the reply that lowers the limit
        const char* first_model;  // what arrived of the first drive's name
        const char* revision;     // of the second drive, copied up to the limit less 32
    };
    const Case cases[] = {
        {5, "", ""},          // blocks of 4: no revision byte
        {10, "VO", ""},       // blocks of 10
        {20, "VORN    CD-R", ""},
        {33, "VORN    CD-RW RW-8432   ", "Y"},  // blocks of 32 and 4
        {36, "VORN    CD-RW RW-8432   ", "Y.2W "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_length);
        sim::DriveConfig first = cdrw(1);
        first.inquiry_length = c.first_length;
        sim::DriveConfig second = cdrw(2, "Y.2W");
        second.vendor = "FOO";
        second.product = "BAR";
        scenario::Result run = scenario::run(machine({first, second}), "q\r");
        EXPECT_EQ(run.status, 0);
        EXPECT_STREQ(cdrw::found_drive[0].model_name, c.first_model);
        EXPECT_EQ(cdrw::found_drive[1].drive_num, 2);
        EXPECT_STREQ(cdrw::found_drive[1].model_name, "FOO     BAR             ");
        EXPECT_STREQ(cdrw::found_drive[1].firmware_version, c.revision);
        int number = c.first_model[0] ? 2 : 1;
        EXPECT_TRUE(run.screen_has(listing(number, "FOO     BAR             ", c.revision))) << run.screen();
    }
}

// Bytes that this command did not store are an earlier drive's: they never
// show as the model name of a drive whose reply was short.
TEST(Discovery, ShortReplyShowsNoneOfAnEarlierDrivesName) {
    sim::DriveConfig first = cdrw(0);
    first.vendor = "OLDVNDR";
    first.product = "EARLIER DRIVE";
    sim::DriveConfig second = cdrw(1, "Y.2W");
    second.inquiry_length = 13;  // its odd last byte, 12, is not read
    scenario::Result run = scenario::run(machine({first, second}), "q\r");
    EXPECT_EQ(run.status, 0);
    EXPECT_STREQ(cdrw::found_drive[1].model_name, "VORN");  // bytes 8 to 11; byte 12 is still the first's
}

// A drive whose interrupt never reaches the PC gets one answer, whatever
// the bus and however soon it has its data ready: the registers show each
// phase, so it is listed, as a drive is whose interrupt is held up behind
// an earlier request. The upgrade itself never waits for an interrupt.
TEST(Discovery, DriveWhoseInterruptNeverArrivesIsListedAtEveryBusSpeed) {
    for (std::uint64_t cycle_ns : {50, 100, 250, 1000, 5000}) {
        for (sim::PacketDrq drq : {sim::PacketDrq::Microprocessor, sim::PacketDrq::Interrupt,
                                   sim::PacketDrq::Accelerated}) {
            for (std::uint32_t inquiry_delay_us : {0u, 5u, 500u}) {
                SCOPED_TRACE(std::to_string(cycle_ns) + " ns bus, packet DRQ type " +
                             std::to_string(static_cast<int>(drq)) + ", data after " +
                             std::to_string(inquiry_delay_us) + " us");
                sim::DriveConfig deaf = cdrw(0);
                deaf.irq_wired = false;
                deaf.packet_drq = drq;
                deaf.inquiry_delay_us = inquiry_delay_us;
                sim::MachineConfig pc = machine({deaf, cdrw(2, "Y.2W")});
                pc.port_cycle_ns = cycle_ns;
                scenario::Result run = scenario::run(pc, "q\r");
                EXPECT_TRUE(run.screen_has(listing(1, "VORN    CD-RW RW-8432   ", "Y.1W "))) << run.screen();
                EXPECT_TRUE(run.screen_has(listing(2, "VORN    CD-RW RW-8432   ", "Y.2W "))) << run.screen();
                EXPECT_EQ(cdrw::found_drive[0].drive_num, 0);
                EXPECT_LT(run.machine->clock().now(), 2 * sim::kNsPerSecond);  // no wait ran out
            }
        }
    }
}

TEST(Discovery, DriveThatInterruptsForThePacketIsListed) {
    sim::DriveConfig drive = cdrw(1);
    drive.packet_drq = sim::PacketDrq::Interrupt;
    scenario::Result run = scenario::run(machine({drive, cdrw(2, "Y.2W")}), "q\r");
    EXPECT_TRUE(run.screen_has("there are 2 drives"));
    EXPECT_STREQ(cdrw::found_drive[0].firmware_version, "Y.1W ");
    EXPECT_STREQ(cdrw::found_drive[1].firmware_version, "Y.2W ");
}

TEST(Discovery, NoDriveEndsNormally) {
    scenario::Result run = scenario::run(machine({disk(0)}), "");
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> rows = run.rows();
    EXPECT_EQ(rows[1], "Check IDE #1 ok.");
    EXPECT_EQ(rows[2], "Check IDE #2 ok.");
    EXPECT_EQ(rows[3], "No CD-ROM drive are detected.");
}

TEST(Discovery, VectorsAndMasksAreBackAfterTheRun) {
    sim::Machine reference;
    scenario::Result run = scenario::run(machine({cdrw(1), cdrom(2)}), "q\r");
    EXPECT_EQ(run.machine->vector(0x76), reference.vector(0x76));
    EXPECT_EQ(run.machine->vector(0x77), reference.vector(0x77));
    EXPECT_EQ(run.machine->pics().master().imr(), reference.pics().master().imr());
    EXPECT_EQ(run.machine->pics().slave().imr(), reference.pics().slave().imr());
}

TEST(CommandLine, SixteenArgumentsRunSeventeenShowTheBannerOnly) {
    scenario::Result sixteen = scenario::run(sim::demo_machine(), "q\r", 16);
    EXPECT_TRUE(sixteen.screen_has("there are 3 drives"));
    scenario::Result seventeen = scenario::run(sim::demo_machine(), "q\r", 17);
    EXPECT_EQ(seventeen.status, 0);
    EXPECT_EQ(seventeen.screen(), "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation.\n");
}

}  // namespace

// Discovery over bus speeds and drive timings (the packet DRQ type, the time
// a drive takes to settle on a new status): every drive that is there is
// listed in every cycle, whatever interrupts were left latched before its
// command (a disk's aborted reset beside it, the upgrade's own commands in
// the cycle before, a packet interrupt of its own).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/chip_catalogue.h"
#include "harness/scenario.h"

namespace {

struct Listing {
    std::string model;  // vendor and product, as the list shows them
    std::string revision;
};

struct TimingCase {
    std::string name;
    sim::MachineConfig machine;
    std::string keys;
    int cycles;                     // discoveries the run makes
    std::vector<Listing> expected;  // listed in every cycle, in this order
    int finished;                   // upgrades that end with "Finished!"
};

void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.name; }

std::string model(const std::string& vendor, const std::string& product) {
    std::string text = vendor;
    text.resize(8, ' ');
    std::string padded = product;
    padded.resize(16, ' ');
    return text + padded;
}

sim::DriveConfig fitting(int position, const std::string& product) {
    sim::DriveConfig drive = scenario::cdrw(position);
    drive.product = product;
    return drive;
}

// The drive under test sits at the slave place of `channel`, with a disk or
// nothing at the master place beside it; a plain fitting drive at the other
// channel's master place makes a second cycle possible. Both drives take
// the same time to settle on a new status; a settle time no longer than
// the bus cycle is over before the next access, so those cases would only
// repeat the ones that settle at once.
std::vector<TimingCase> cross() {
    struct Drq {
        const char* name;
        sim::PacketDrq type;
    };
    const Drq types[] = {{"microprocessor", sim::PacketDrq::Microprocessor},
                         {"interrupt", sim::PacketDrq::Interrupt},
                         {"accelerated", sim::PacketDrq::Accelerated}};
    struct Timing {
        std::uint64_t cycle_ns;
        std::uint32_t settle_ns;
    };
    std::vector<Timing> timings;
    for (std::uint32_t settle_ns : {0u, 400u, 2000u})
        for (std::uint64_t cycle_ns : {50, 100, 250, 1000, 5000})
            if (settle_ns == 0 || cycle_ns < settle_ns) timings.push_back({cycle_ns, settle_ns});
    std::vector<TimingCase> cases;
    for (const Timing& timing : timings) {
        for (const Drq& drq : types) {
            for (bool disk : {true, false}) {
                for (int channel : {0, 1}) {
                    for (bool upgrade_first : {false, true}) {
                        sim::DriveConfig tested = fitting(2 * channel + 1, "RW-TESTED");
                        tested.packet_drq = drq.type;
                        tested.status_settle_ns = timing.settle_ns;
                        sim::DriveConfig other = fitting(2 * (1 - channel), "RW-OTHER");
                        other.status_settle_ns = timing.settle_ns;
                        std::vector<sim::DriveConfig> drives{tested, other};
                        if (disk) drives.push_back(scenario::disk(2 * channel));
                        sim::MachineConfig machine = scenario::machine(drives);
                        machine.port_cycle_ns = timing.cycle_ns;

                        Listing tested_row{model("VORN", "RW-TESTED"), "Y.1W "};
                        Listing other_row{model("VORN", "RW-OTHER"), "Y.1W "};
                        std::vector<Listing> expected = channel == 0 ? std::vector<Listing>{tested_row, other_row}
                                                                     : std::vector<Listing>{other_row, tested_row};
                        std::string name = std::to_string(timing.cycle_ns) + "ns_settle" +
                                           std::to_string(timing.settle_ns) + "ns_" + drq.name +
                                           (disk ? "_disk" : "_empty") + "_beside_on_channel" +
                                           std::to_string(channel + 1) + (upgrade_first ? "_two_cycles" : "_refused");
                        cases.push_back({name, machine, upgrade_first ? "1\rq\r" : "q\r", upgrade_first ? 2 : 1,
                                         expected, upgrade_first ? 1 : 0});
                    }
                }
            }
        }
    }
    return cases;
}

// The two machines on which drives went missing: a disk beside a drive that
// interrupts for its packet; and two fitting drives on one channel, the
// first interrupting for its packet and upgraded first.
std::vector<TimingCase> reproducers() {
    sim::MachineConfig disk_beside;
    disk_beside.port_cycle_ns = 250;
    sim::DriveConfig disk;
    disk.position = 2;
    disk.type = sim::DriveType::Disk;
    sim::DriveConfig drive;
    drive.position = 3;
    drive.revision = "Y.1W";
    drive.packet_drq = sim::PacketDrq::Interrupt;
    drive.chip = sim::find_chip("0xC2/0xB6");
    disk_beside.drives = {disk, drive};

    sim::MachineConfig two_drives;
    two_drives.port_cycle_ns = 250;
    sim::DriveConfig a;
    a.position = 0;
    a.product = "A";
    a.revision = "Y.1W";
    a.packet_drq = sim::PacketDrq::Interrupt;
    a.chip = sim::find_chip("0xBF/0xB6");
    sim::DriveConfig b = a;
    b.position = 1;
    b.product = "B";
    b.packet_drq = sim::PacketDrq::Microprocessor;
    two_drives.drives = {a, b};

    return {
        {"reproducer_disk_beside_a_packet_interrupt", disk_beside, "1\r", 1, {{model("", ""), "Y.1W "}}, 1},
        {"reproducer_second_drive_after_an_upgrade", two_drives, "1\r2\r", 2,
         {{model("", "A"), "Y.1W "}, {model("", "B"), "Y.1W "}}, 2},
    };
}

std::vector<TimingCase> all_cases() {
    std::vector<TimingCase> cases = reproducers();
    for (TimingCase& c : cross()) cases.push_back(std::move(c));
    return cases;
}

// The console of each discovery: from one "Detecting" line to the next.
std::vector<std::string> cycles_of(const std::string& console) {
    const std::string start = "Detecting CD-ROM drives";
    std::vector<std::string> cycles;
    for (std::size_t at = console.find(start); at != std::string::npos;) {
        std::size_t next = console.find(start, at + start.size());
        cycles.push_back(console.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next;
    }
    return cycles;
}

class DiscoveryTiming : public ::testing::TestWithParam<TimingCase> {};

// The flash write between two cycles costs most of the run at a fast bus and
// has nothing to do with discovery, so it runs on a 5 us bus: from the
// command that enters upgrade mode to the one that leaves it. Every IDE
// command around it, and both discoveries, keep the bus of the case.
void slow_bus_while_writing(sim::Machine& pc) {
    const std::uint64_t cycle_ns = pc.clock().cycle_ns();
    pc.set_trace([&pc, cycle_ns](const sim::BusAccess& access) {
        if (!access.write || access.word || (access.port != 0x1F7 && access.port != 0x177)) return;
        if (access.value == 0x80) pc.clock().set_cycle_ns(5000);
        if (access.value == 0x81) pc.clock().set_cycle_ns(cycle_ns);
    });
}

TEST_P(DiscoveryTiming, EveryDriveIsListedInEveryCycle) {
    const TimingCase& c = GetParam();
    scenario::Result run = scenario::run(c.machine, c.keys, 1, slow_bus_while_writing);
    ASSERT_FALSE(run.hang);
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> cycles = cycles_of(run.console);
    ASSERT_EQ(cycles.size(), static_cast<std::size_t>(c.cycles)) << run.console;
    for (std::size_t cycle = 0; cycle < cycles.size(); ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
        const std::string& text = cycles[cycle];
        EXPECT_NE(text.find("In this system, there are " + std::to_string(c.expected.size()) + " drives"),
                  std::string::npos)
            << text;
        for (std::size_t row = 0; row < c.expected.size(); ++row) {
            std::string line = '[' + std::to_string(row + 1) + "] : " + c.expected[row].model +
                               " ( firmware versin : " + c.expected[row].revision + " )";
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        }
    }
    EXPECT_EQ(scenario::occurrences(run.console, "Finished!"), c.finished);
}

INSTANTIATE_TEST_SUITE_P(Cross, DiscoveryTiming, ::testing::ValuesIn(all_cases()),
                         [](const auto& p) { return p.param.name; });

}  // namespace

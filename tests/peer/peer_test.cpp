// The updater on two PCs at once: the simulated one, and the same PC with
// QEMU's IDE controller and drives in place of its own. Every discovery and
// choice scenario that QEMU can express runs on both; the final screens are
// compared row by row, and the statuses. The two PCs' devices do differ
// below the screen; each such difference is in known_differences() with its
// reason, and is checked to be still there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/run.h"
#include "tests/peer/need_qemu.h"
#include "qemupc/qemu_pc.h"
#include "sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- Layouts QEMU can express --------------------------------------------------------

// An ATAPI drive as QEMU builds one: its INQUIRY name, 36 bytes (QEMU cuts
// them to the allocation length, which is never below 36 here), no
// interrupt for the packet request. A CD-RW drive would bring an upgrade
// mode that QEMU's drive has not; a CD drive of the simulated PC has none
// either, so that is the one to compare.
sim::DriveConfig cd(int position, std::string revision) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Cdrom;
    drive.vendor = qemupc::kQemuVendor;
    drive.product = qemupc::kQemuProduct;
    drive.revision = std::move(revision);
    drive.inquiry_length = qemupc::kQemuInquiryLength;
    return drive;
}

sim::DriveConfig hd(int position) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Disk;
    return drive;
}

// The upgrade-mode entry of a chosen drive waits out the program's time
// limits; a slower bus gets there in fewer port accesses, on both PCs
// alike, which the comparison that asks QEMU at every access needs.
constexpr std::uint64_t kSlowBusNs = 100000;

struct Scenario {
    std::string name;
    std::vector<sim::DriveConfig> drives;
    std::string keys;
    int argc = 1;
    std::uint64_t port_cycle_ns = 1000;
};

sim::MachineConfig layout(const Scenario& scenario) {
    sim::MachineConfig config;
    config.port_cycle_ns = scenario.port_cycle_ns;
    config.drives = scenario.drives;
    return config;
}

struct Outcome {
    int status = -1;
    bool hang = false;
    std::vector<std::string> rows;
    std::vector<sim::BusAccess> trace;
};

Outcome run_on(sim::Machine& pc, const Scenario& scenario) {
    Outcome outcome;
    pc.set_trace([&outcome](const sim::BusAccess& access) { outcome.trace.push_back(access); });
    pc.keyboard().set_script(scenario.keys);
    pc.activate();
    try {
        outcome.status = cdrw::run_program(pc, scenario.argc);
    } catch (const sim::Hang&) {
        outcome.hang = true;
    }
    pc.set_trace({});
    outcome.rows = pc.screen().rows();
    return outcome;
}

// --- Where the two PCs' devices differ below the screen -------------------------------

// A difference between QEMU's devices and the simulated PC's that the
// program's screen does not show. Each is checked to be still there, in the
// port accesses of a scenario that shows it, so that the table keeps up with
// both PCs: one that no longer happens comes off it.
struct KnownDifference {
    const char* name;
    const char* why;
    Scenario scenario;
    std::function<bool(const Outcome& simulated, const Outcome& qemu)> seen;
};

bool read_of(const Outcome& outcome, std::uint16_t port, const std::function<bool(std::uint16_t)>& value) {
    return std::any_of(outcome.trace.begin(), outcome.trace.end(), [&](const sim::BusAccess& access) {
        return !access.write && access.port == port && value(access.value);
    });
}

// Ends of interrupt on the slave controller from the channel's first PACKET
// command to its first packet word: interrupts met by the packet wait. A
// drive that does not interrupt for its packet request raises none there;
// one latched behind the masked line before the command comes in when the
// wait opens the line.
long ends_of_interrupt_in_packet_wait(const Outcome& outcome, std::uint16_t base_port) {
    auto packet = std::find_if(outcome.trace.begin(), outcome.trace.end(), [base_port](const sim::BusAccess& access) {
        return access.write && access.port == base_port + 7 && access.value == 0xA0;
    });
    auto word = std::find_if(packet, outcome.trace.end(), [base_port](const sim::BusAccess& access) {
        return access.write && access.word && access.port == base_port;
    });
    return std::count_if(packet, word,
                         [](const sim::BusAccess& access) { return access.write && access.port == 0xA0 && access.value == 0x20; });
}

const std::vector<KnownDifference>& known_differences() {
    auto busy = [](std::uint16_t status) { return (status & 0x80) != 0; };
    static const std::vector<KnownDifference> table = {
        {"qemu_never_shows_bsy",
         "QEMU is done with DEVICE RESET and PACKET at the next read; a real drive is busy for a while after "
         "either, and so is the simulated one. The program waits BSY out: only the discovery spinner in the "
         "console stream turns one step more on the simulated PC.",
         Scenario{"one drive", {cd(1, "Y.1W")}, "q\r"},
         [busy](const Outcome& simulated, const Outcome& qemu) {
             return read_of(simulated, 0x1F7, busy) && !read_of(qemu, 0x1F7, busy);
         }},
        {"empty_channel_reads_0x00_in_qemu",
         "QEMU's controller answers for a channel with nothing on it, and aborts DEVICE RESET there with an "
         "interrupt; on the simulated PC the bus floats (0xFF) and nothing interrupts. The program finds no "
         "ATAPI signature either way.",
         Scenario{"channel 2 empty", {cd(0, "Y.1W")}, "q\r"},
         [](const Outcome& simulated, const Outcome& qemu) {
             return read_of(simulated, 0x175, [](std::uint16_t v) { return v == 0xFF; }) &&
                    read_of(qemu, 0x175, [](std::uint16_t v) { return v == 0x00; });
         }},
        {"qemu_answers_for_an_empty_master",
         "Beside a slave, QEMU reads the no-device signature 0xFF for an empty master and aborts DEVICE RESET "
         "with an interrupt. On a real channel no device answers for an absent master, as on the simulated PC "
         "(0x00, no interrupt). QEMU's interrupt waits behind the masked line until the slave's packet wait "
         "opens it and takes it; the drive's registers decide the phases, and the screen is the same.",
         Scenario{"slave alone", {cd(3, "Y.1W")}, "q\r"},
         [](const Outcome& simulated, const Outcome& qemu) {
             return read_of(simulated, 0x175, [](std::uint16_t v) { return v == 0x00; }) &&
                    read_of(qemu, 0x175, [](std::uint16_t v) { return v == 0xFF; }) &&
                    ends_of_interrupt_in_packet_wait(simulated, 0x170) == 0 &&
                    ends_of_interrupt_in_packet_wait(qemu, 0x170) > 0;
         }},
    };
    return table;
}

struct BothPcs {
    Outcome simulated;
    Outcome qemu;
};

BothPcs run_on_both(const Scenario& scenario) {
    sim::MachineConfig config = layout(scenario);
    BothPcs both;
    {
        sim::Machine simulated(config);
        both.simulated = run_on(simulated, scenario);
    }
    qemupc::QemuPc qemu(config);
    both.qemu = run_on(qemu.machine(), scenario);
    return both;
}

// What the operator sees that differs, one line each; none when they agree.
std::vector<std::string> differences(const Outcome& simulated, const Outcome& qemu,
                                     const std::string& qemu_name = "on QEMU",
                                     const std::string& simulated_name = "on the simulated PC") {
    auto status = [](const Outcome& outcome) {
        return std::to_string(outcome.status) + (outcome.hang ? " (hang)" : "");
    };
    std::vector<std::string> found;
    if (qemu.status != simulated.status || qemu.hang != simulated.hang)
        found.push_back("status " + status(qemu) + " " + qemu_name + ", " + status(simulated) + " " + simulated_name);
    std::size_t rows = std::max(qemu.rows.size(), simulated.rows.size());
    for (std::size_t row = 0; row < rows; ++row) {
        std::string on_sim = row < simulated.rows.size() ? simulated.rows[row] : "";
        std::string on_qemu = row < qemu.rows.size() ? qemu.rows[row] : "";
        if (on_qemu != on_sim)
            found.push_back("row " + std::to_string(row + 1) + ": \"" + on_qemu + "\" " + qemu_name + ", \"" + on_sim +
                            "\" " + simulated_name);
    }
    return found;
}

std::vector<std::string> differences(const Scenario& scenario) {
    BothPcs both = run_on_both(scenario);
    return differences(both.simulated, both.qemu);
}

void compare(const Scenario& scenario) {
    std::vector<std::string> found = differences(scenario);
    std::string report;
    for (const std::string& line : found) report += "\n  " + line;
    EXPECT_TRUE(found.empty()) << scenario.name << ":" << report;
}

// --- The scenarios of the discovery and choice tests ---------------------------------

std::vector<Scenario> scenarios() {
    std::vector<sim::DriveConfig> demo = {hd(0), cd(1, "Y.1W"), cd(2, "D.2A"), cd(3, "y.2w")};
    std::vector<Scenario> list = {
        {"demo_quit", demo, "q\r"},
        {"channel_2_only", {cd(2, "Y.1W"), cd(3, "Y.1W")}, "q\r"},
        {"position_3_only", {cd(3, "Y.1W")}, "q\r"},
        {"four_drives", {cd(0, "Y.1W"), cd(1, "Y.2W"), cd(2, "D.2A"), cd(3, "y.3w")}, "q\r"},
        {"slave_and_master", {cd(1, "Y.1W"), cd(2, "Y.1W")}, "q\r"},
        {"disk_beside_cd", {hd(0), cd(2, "Y.1W")}, "q\r"},
        {"disk_slave_beside_cd_master", {cd(0, "D.2A"), hd(1)}, "q\r"},
        {"disks_only", {hd(0), hd(3)}, ""},
        {"nothing_at_all", {}, ""},
        {"sixteen_arguments", demo, "q\r", 16},
        {"seventeen_arguments", demo, "q\r", 17},
        {"answer_zero", demo, "0\r"},
        {"answer_above_the_count", demo, "4\r"},
        {"answer_wraps_16_bits", demo, "65537\r"},
        {"end_of_input", demo, ""},
        {"blank_lines_then_a_number", {cd(1, "D.2A"), cd(2, "D.2A")}, "\r  \r2\r"},
        {"mismatch_refused", {cd(1, "Y.1X")}, "1\r"},
        {"short_revision_refused", {cd(1, "Y.1")}, "1\r"},
        {"empty_revision_listed", {cd(0, ""), cd(1, "D.2A"), cd(2, "Y.1W")}, "2\r"},
        {"comma_in_revision", {cd(1, "Y,1W")}, "1\r"},
        {"fitting_drive_has_no_upgrade_mode", {cd(1, "Y.1W")}, "1\r", 1, kSlowBusNs},
        {"second_of_two_fitting", {cd(0, "y.2w"), cd(3, "Y.1W")}, "2\r", 1, kSlowBusNs},
    };
    return list;
}

class Peer : public ::testing::TestWithParam<Scenario> {};

TEST_P(Peer, SameScreenAndStatusOnBothPcs) {
    NEED_QEMU();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(DiscoveryAndChoice, Peer, ::testing::ValuesIn(scenarios()),
                         [](const auto& p) { return p.param.name; });

// Random layouts: any of nothing, a CD drive or a disk on each position,
// revisions that fit, do not fit or hold odd characters, and an answer that
// names a drive, none, or is not a number.
std::vector<Scenario> random_layouts() {
    const std::vector<std::string> revisions = {"Y.1W", "y.9w", "D.2A", "Y.1", "", "Y 1W", "A,B", "=x\"'"};
    const std::vector<std::string> answers = {"q\r", "1\r", "2\r", "3\r", "4\r", "5\r", "", "\r\r"};
    std::mt19937 random(20261224);
    std::vector<Scenario> list;
    for (int round = 0; round < 24; ++round) {
        Scenario scenario;
        scenario.name = "random layout " + std::to_string(round);
        for (int position = 0; position < 4; ++position) {
            switch (random() % 3) {
            case 0: break;
            case 1: scenario.drives.push_back(cd(position, revisions[random() % revisions.size()])); break;
            default: scenario.drives.push_back(hd(position)); break;
            }
        }
        scenario.keys = answers[random() % answers.size()];
        scenario.port_cycle_ns = kSlowBusNs;  // an answer may pick a fitting drive
        list.push_back(std::move(scenario));
    }
    return list;
}

TEST(PeerRandom, RandomLayoutsAgree) {
    NEED_QEMU();
    for (const Scenario& scenario : random_layouts()) compare(scenario);
}

TEST(PeerKnownDifferences, EachIsStillThereAndStaysOffTheScreen) {
    NEED_QEMU();
    for (const KnownDifference& difference : known_differences()) {
        SCOPED_TRACE(difference.name);
        BothPcs both = run_on_both(difference.scenario);
        EXPECT_TRUE(difference.seen(both.simulated, both.qemu)) << "no longer seen: " << difference.why;
        EXPECT_EQ(differences(both.simulated, both.qemu), std::vector<std::string>{});
    }
}

// The comparison itself sees a difference: a drive named otherwise than
// QEMU names its own is listed under QEMU's name.
TEST(PeerHarness, DifferentNameShowsAsARowThatDiffers) {
    NEED_QEMU();
    sim::DriveConfig named = cd(1, "Y.1W");
    named.vendor = "VORN";
    std::vector<std::string> found = differences(Scenario{"named", {named}, "q\r"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].substr(0, 7), "row 7: ") << found[0];
    EXPECT_NE(found[0].find("QEMU    QEMU DVD-ROM"), std::string::npos) << found[0];
}

// --- Repeats answered without QEMU -----------------------------------------------------

// The first port access at which two runs differ (its time, port, value or
// direction), or "" when they are the same throughout.
std::string first_difference(const std::vector<sim::BusAccess>& a, const std::vector<sim::BusAccess>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size() || i >= b.size())
            return "access " + std::to_string(i + 1) + " only in one run: " + sim::describe(i < a.size() ? a[i] : b[i]);
        const sim::BusAccess& x = a[i];
        const sim::BusAccess& y = b[i];
        if (x.time_ns != y.time_ns || x.port != y.port || x.value != y.value || x.write != y.write || x.word != y.word)
            return "access " + std::to_string(i + 1) + ": " + sim::describe(x) + " / " + sim::describe(y);
    }
    return "";
}

// The PC with QEMU's devices answers a repeated read (and drops a repeated
// Drive/Head write) itself while the channel cannot change; asking QEMU
// every time must give the program the same answers, access by access, and
// the same interrupts (the ends of interrupt are port accesses too).
TEST(PeerRepeats, AnsweredHereTheProgramSeesWhatQemuWouldSay) {
    NEED_QEMU();
    std::uint64_t asked_commands = 0;
    std::uint64_t answered_commands = 0;
    std::vector<Scenario> all = scenarios();
    for (Scenario& scenario : random_layouts()) all.push_back(std::move(scenario));
    for (const Scenario& scenario : all) {
        SCOPED_TRACE(scenario.name);
        const sim::MachineConfig config = layout(scenario);
        Outcome asked;
        Outcome answered;
        {
            qemupc::QemuPc qemu(config, qemupc::kAnswerLimit, qemupc::kConversationLimit, qemupc::Repeats::AskQemu);
            asked = run_on(qemu.machine(), scenario);
            asked_commands += qemu.qemu_commands();
        }
        {
            qemupc::QemuPc qemu(config);
            answered = run_on(qemu.machine(), scenario);
            answered_commands += qemu.qemu_commands();
        }
        EXPECT_EQ(first_difference(asked.trace, answered.trace), "");
        EXPECT_EQ(differences(asked, answered, "answered here", "asking QEMU"), std::vector<std::string>{});
    }
    // The comparison is of something: the upgrade-mode entries' polls went
    // to QEMU in one run and not in the other.
    EXPECT_LT(answered_commands * 2, asked_commands);
}

// --- QEMU going away in the middle of a run -----------------------------------------

// A run in the polls of the upgrade-mode entry, with QEMU taken away part
// way through: it must end with QEMU's error, within the answer time limit.
// Each poll goes to QEMU, so that the run lasts until QEMU is gone.
void interrupt_qemu_mid_run(int signal_number, std::chrono::milliseconds limit, const std::string& message) {
    Scenario scenario{"cut", {cd(1, "Y.1W")}, "1\r"};
    qemupc::QemuPc qemu(layout(scenario), limit, qemupc::kConversationLimit, qemupc::Repeats::AskQemu);
    pid_t pid = qemu.qemu_pid();
    std::thread killer([pid, signal_number] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, signal_number);
    });
    std::string error;
    auto start = Clock::now();
    try {
        run_on(qemu.machine(), scenario);
    } catch (const qemupc::QemuError& e) {
        error = e.what();
    }
    auto took = Clock::now() - start;
    killer.join();
    if (signal_number == SIGSTOP) kill(pid, SIGCONT);
    EXPECT_NE(error.find(message), std::string::npos) << error;
    // Not a speed check: without the limit the run would wait for ever.
    EXPECT_LT(took, limit + std::chrono::seconds(30));
}

TEST(PeerQemuGone, KilledQemuEndsTheRunWithItsError) {
    NEED_QEMU();
    interrupt_qemu_mid_run(SIGKILL, qemupc::kAnswerLimit, "QEMU was killed by signal 9");
}

TEST(PeerQemuGone, StuckQemuEndsTheRunAtTheTimeLimit) {
    NEED_QEMU();
    interrupt_qemu_mid_run(SIGSTOP, std::chrono::milliseconds(500), "QEMU did not answer within 500 ms");
}

TEST(PeerQemuGone, NoQemuOutlivesItsPc) {
    NEED_QEMU();
    pid_t pid;
    {
        qemupc::QemuPc qemu(layout(Scenario{"one drive", {cd(1, "Y.1W")}, "q\r"}));
        pid = qemu.qemu_pid();
        ASSERT_EQ(kill(pid, 0), 0);
    }
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace

// The packet engine on the wire: the register order of one INQUIRY, and how
// the engine meets drives that answer oddly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "getver/getver.h"
#include "platform/dos.h"
#include "harness/scenario.h"

namespace {

// One step of the expected traffic: a direction, a port and, for writes, a
// value (-1: any). Repeated polls of one register count as one step.
struct Step {
    char direction;  // 'R' byte read, 'W' byte write, 'r' word read, 'w' word write
    std::uint16_t port;
    int value = -1;
};

std::vector<Step> collapse(const std::vector<sim::BusAccess>& trace) {
    std::vector<Step> steps;
    for (const sim::BusAccess& access : trace) {
        char direction = access.write ? (access.word ? 'w' : 'W') : (access.word ? 'r' : 'R');
        Step step{direction, access.port, direction == 'W' ? access.value : -1};
        const bool repeat = !steps.empty() && steps.back().direction == direction && steps.back().port == access.port &&
                            (direction == 'R' || direction == 'r' || direction == 'w');
        if (!repeat) steps.push_back(step);
    }
    return steps;
}

std::string show(const std::vector<Step>& steps) {
    std::string text;
    char buffer[32];
    for (const Step& step : steps) {
        std::snprintf(buffer, sizeof buffer, "%c%03X", step.direction, step.port);
        text += buffer;
        if (step.value >= 0) {
            std::snprintf(buffer, sizeof buffer, "=%02X", step.value);
            text += buffer;
        }
        text += ' ';
    }
    return text;
}

TEST(PacketEngine, InquiryRegisterOrder) {
    std::vector<sim::BusAccess> trace;
    scenario::Result run = scenario::run(scenario::machine({scenario::cdrw(1)}), "q\r", 1, [&](sim::Machine& pc) {
        pc.set_trace([&](const sim::BusAccess& access) { trace.push_back(access); });
    });
    ASSERT_EQ(run.status, 0);
    // From the busy wait before the PACKET command to the start of channel 2.
    auto is_write = [](const sim::BusAccess& a, std::uint16_t port, int value) {
        return a.write && a.port == port && a.value == value;
    };
    std::size_t packet = 0;
    while (packet < trace.size() && !is_write(trace[packet], 0x1F7, 0xA0)) ++packet;
    ASSERT_LT(packet, trace.size());
    std::size_t begin = packet - 4;
    while (begin > 0 && !is_write(trace[begin], 0x1F6, 0xB0)) --begin;
    std::size_t end = packet;
    while (end < trace.size() && (trace[end].port & 0xFFF8) != 0x170) ++end;
    std::vector<Step> steps = collapse(std::vector<sim::BusAccess>(trace.begin() + static_cast<long>(begin),
                                                                   trace.begin() + static_cast<long>(end)));

    // The slave mask as DOS left it has line 14 open; each wait opens it and
    // closes it again.
    constexpr int kOpen = 0x8F;
    constexpr int kMasked = 0x8F | 0x40;
    const std::vector<Step> expected = {
        {'W', 0x1F6, 0xB0},                                         // wait for BSY low: select,
        {'R', 0x1F7},                                               //   status
        {'W', 0x1F4, 38}, {'W', 0x1F5, 0}, {'W', 0x1F6, 0xB0},      // PACKET task file
        {'W', 0x1F7, 0xA0},
        {'R', 0xA1}, {'W', 0xA1, kOpen},                            // arm IRQ 14
        {'R', 0x1F7},                                               // DRQ for the packet
        {'R', 0xA1}, {'W', 0xA1, kMasked},                          // disarm
        {'w', 0x1F0},                                               // six packet words
        {'R', 0xA1}, {'W', 0xA1, kOpen},                            // arm: the data phase
        {'R', 0x1F7},                                               // busy
        {'W', 0xA0, 0x20}, {'W', 0x20, 0x20},                       // our handler's EOIs, slave first
        {'R', 0x1F7}, {'R', 0x1F2},                                 // the registers show DRQ, reason 2
        {'R', 0xA1}, {'W', 0xA1, kMasked},                          // disarm
        {'R', 0x1F7},                                               // acknowledge, status: DRQ
        {'R', 0x1F2},                                               // reason 2
        {'R', 0x1F7},                                               // ERR?
        {'R', 0x1F5}, {'R', 0x1F4},                                 // byte count
        {'r', 0x1F0},                                               // the data words; then the status settles
        {'R', 0xA1}, {'W', 0xA1, kOpen},                            // arm: the end of the command, whose
        {'W', 0xA0, 0x20}, {'W', 0x20, 0x20},                       //   interrupt waited behind the mask
        {'R', 0x1F7}, {'R', 0x1F2},                                 // no DRQ, reason 3
        {'R', 0xA1}, {'W', 0xA1, kMasked},
        {'R', 0x1F7},                                               // acknowledge, status: no DRQ
        {'R', 0x1F2},                                               // GetStatus: status read, reason 3
    };
    std::string got = show(steps);
    std::string want = show(expected);
    EXPECT_EQ(got.substr(0, want.size()), want);
}

}  // namespace

namespace {

// The engine alone against one simulated drive at channel 1 master, with the
// channel's vector captured as the discovery leaves it.
class EngineOnADrive : public ::testing::Test {
protected:
    void start(sim::PacketDrq type) {
        sim::DriveConfig drive = scenario::cdrom(0);
        drive.packet_drq = type;
        pc = std::make_unique<sim::Machine>(scenario::machine({drive}));
        pc->activate();
        cdrw::attach_pc(pc.get());
        cdrw::reset_runtime();
        cdrw::reset_getver_state();
        cdrw::set_all_port_value(0x1F0);
        cdrw::drive_sel = 0xA0;
        cdrw::save_org_mask();
        cdrw::trap_irq();
        cdrw::byte_count_save = 38;
    }
    void packet(std::initializer_list<cdrw::BYTE> bytes) {
        std::memset(cdrw::com, 0, sizeof cdrw::com);
        std::copy(bytes.begin(), bytes.end(), cdrw::com);
    }
    // An edge on IRQ 14 that no register of the drive stands behind.
    void stray_edge() {
        pc->pics().set_irq(14, true);
        pc->pics().set_irq(14, false);
    }

    std::unique_ptr<sim::Machine> pc;
};

TEST_F(EngineOnADrive, OnlyACommandThatEndsWellLowersTheLimit) {
    struct Case {
        const char* name;
        std::initializer_list<cdrw::BYTE> packet;
        int result;
        cdrw::DWORD limit_after;
    };
    const Case cases[] = {
        {"inquiry_of_36_bytes", {0x12, 0, 0, 0, 38}, 1, 36},
        {"test_unit_ready_check_condition", {0x00}, 0, 38},  // no data, then a failed status
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(sim::PacketDrq::Accelerated);
        packet(c.packet);
        EXPECT_EQ(cdrw::send_atapi_cmd(), c.result);
        EXPECT_EQ(cdrw::byte_count_save, c.limit_after);
    }
}

// Interrupts latched on the masked line before the command, and one in the
// middle of a busy phase, never stand for a phase of it: the INQUIRY is
// taken whole, in every packet DRQ type.
TEST_F(EngineOnADrive, StrayInterruptsNeverStandForAPhase) {
    const sim::PacketDrq types[] = {sim::PacketDrq::Microprocessor, sim::PacketDrq::Interrupt,
                                    sim::PacketDrq::Accelerated};
    for (sim::PacketDrq type : types) {
        for (int latched : {0, 1, 3}) {
            for (bool while_busy : {false, true}) {
                SCOPED_TRACE(std::to_string(static_cast<int>(type)) + " latched " + std::to_string(latched) +
                             (while_busy ? " and one while busy" : ""));
                start(type);
                packet({0x12, 0, 0, 0, 38});
                pc->outb(0xA1, static_cast<std::uint8_t>(pc->pics().slave().imr() | 0x40));  // line masked
                for (int i = 0; i < latched; ++i) stray_edge();
                // 200 us after the PACKET command the drive is busy: still
                // taking it (3 or 10 ms), or running the INQUIRY after the
                // 50 us of an accelerated drive.
                sim::Timer busy_edge([this] { stray_edge(); });
                if (while_busy) pc->clock().arm_in(busy_edge, 200 * sim::kNsPerUs);
                std::memset(cdrw::receive_mem, 0, sizeof cdrw::receive_mem);
                EXPECT_EQ(cdrw::send_atapi_cmd(), 1);
                EXPECT_EQ(cdrw::byte_count_save, 36u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(cdrw::receive_mem + 8), 8), "VORN    ");
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(cdrw::receive_mem + 32), 4), "D.2A");
                pc->clock().disarm(busy_edge);
            }
        }
    }
}

}  // namespace

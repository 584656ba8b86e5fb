// The packet engine on the wire: the register order of one INQUIRY, and how
// the engine meets drives that answer oddly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "getver/getver.h"
#include "tests/support/scenario.h"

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
        {'R', 0xA1}, {'W', 0xA1, kOpen}, {'R', 0xA1},               // a latched interrupt goes by
        {'W', 0xA1, kOpen},                                         //   and the mask is as it was
        {'W', 0x1F4, 38}, {'W', 0x1F5, 0}, {'W', 0x1F6, 0xB0},      // PACKET task file
        {'W', 0x1F7, 0xA0},
        {'R', 0xA1}, {'W', 0xA1, kOpen},                     // arm IRQ 14
        {'R', 0x1F7},                                               // DRQ for the packet
        {'R', 0xA1}, {'W', 0xA1, kMasked},                             // disarm
        {'w', 0x1F0},                                               // six packet words
        {'R', 0x1F7},                                               // a request still held is read off
        {'R', 0xA1}, {'W', 0xA1, kOpen},                     // arm: the data interrupt
        {'W', 0xA0, 0x20}, {'W', 0x20, 0x20},                       // our handler's EOIs, slave first
        {'R', 0x1F7}, {'R', 0x1F2},                                 // the registers confirm: DRQ, reason 2
        {'R', 0xA1}, {'W', 0xA1, kMasked},                             // disarm
        {'R', 0x1F7},                                               // acknowledge, status: DRQ
        {'R', 0x1F2},                                               // reason 2
        {'R', 0x1F7},                                               // ERR?
        {'R', 0x1F5}, {'R', 0x1F4},                                 // byte count
        {'r', 0x1F0},                                               // the data words
        {'R', 0x1F7},
        {'R', 0xA1}, {'W', 0xA1, kOpen},                     // arm: the end of the command
        {'W', 0xA0, 0x20}, {'W', 0x20, 0x20},
        {'R', 0x1F7}, {'R', 0x1F2},                                 // confirmed: no DRQ, reason 3
        {'R', 0xA1}, {'W', 0xA1, kMasked},
        {'R', 0x1F7},                                               // acknowledge, status: no DRQ
        {'R', 0x1F2},                                               // GetStatus: status read, reason 3
    };
    std::string got = show(steps);
    std::string want = show(expected);
    EXPECT_EQ(got.substr(0, want.size()), want);
}

}  // namespace

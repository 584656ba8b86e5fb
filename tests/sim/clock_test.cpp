// Virtual time: port cycles, pauses, the BIOS tick clock, device timers and
// the watchdog.
#include <gtest/gtest.h>

#include <vector>

#include "sim/machine.h"

namespace {

TEST(Clock, PortAccessesAndPausesMoveVirtualTime) {
    sim::Machine pc;
    pc.clock().set_cycle_ns(1000);
    pc.inb(0x1F7);
    pc.outb(0x1F6, 0xA0);
    EXPECT_EQ(pc.clock().now(), 2000u);
    pc.delay_ms(50);
    EXPECT_EQ(pc.clock().now(), 2000u + 50 * sim::kNsPerMs);
}

TEST(Clock, BiosTicksRunAt18Point2PerSecond) {
    sim::Clock clock(1000, 24 * 3600 * sim::kNsPerSecond);
    EXPECT_EQ(clock.bios_ticks(), 0u);
    clock.advance(54945 * sim::kNsPerUs);  // the first tick falls at 1/18.2 s, 54945.05 us
    EXPECT_EQ(clock.bios_ticks(), 0u);
    clock.advance(sim::kNsPerUs);
    EXPECT_EQ(clock.bios_ticks(), 1u);
    clock.advance(sim::kNsPerSecond * 10 - 54946 * sim::kNsPerUs);
    EXPECT_EQ(clock.bios_ticks(), 182u);
    clock.advance(sim::kNsPerSecond * 3600);
    EXPECT_EQ(clock.bios_ticks(), 182u * 361);
}

TEST(Clock, TimersRunAtTheirOwnMomentInOrder) {
    sim::Clock clock;
    std::vector<std::pair<int, std::uint64_t>> fired;
    sim::Timer late([&] { fired.emplace_back(2, clock.now()); });
    sim::Timer early([&] {
        fired.emplace_back(1, clock.now());
        clock.arm_in(late, 5);  // work that schedules further work
    });
    clock.arm(early, 100);
    clock.advance(50);
    EXPECT_TRUE(fired.empty());
    clock.advance(1000);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(1, std::uint64_t{100}));
    EXPECT_EQ(fired[1], std::make_pair(2, std::uint64_t{105}));
    EXPECT_EQ(clock.now(), 1050u);
}

TEST(Clock, DisarmedTimerNeverRuns) {
    sim::Clock clock;
    bool ran = false;
    sim::Timer timer([&] { ran = true; });
    clock.arm(timer, 10);
    clock.disarm(timer);
    clock.advance(100);
    EXPECT_FALSE(ran);
}

TEST(Watchdog, SpinningProgramIsStoppedAsAHang) {
    sim::Machine pc;
    pc.clock().set_budget_ns(2 * sim::kNsPerSecond);
    std::uint64_t polls = 0;
    EXPECT_THROW(
        {
            for (;;) {  // a status poll that never gives up
                pc.inb(0x1F7);
                ++polls;
            }
        },
        sim::Hang);
    EXPECT_EQ(pc.clock().now(), 2 * sim::kNsPerSecond);
    EXPECT_EQ(polls, 2 * sim::kNsPerSecond / 1000);  // the budget is reached, then passed
}

TEST(Watchdog, LongPauseIsAHangToo) {
    sim::Machine pc;
    pc.clock().set_budget_ns(sim::kNsPerSecond);
    EXPECT_THROW(pc.delay_ms(2000), sim::Hang);
}

}  // namespace

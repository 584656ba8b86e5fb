// The 8259 pair: edge latching, masking, priority, EOI and the cascade, as
// the interrupt capture of the updater relies on them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/machine.h"
#include "harness/scenario.h"

namespace {

std::vector<int> delivered;

void record_76() {
    delivered.push_back(0x76);
    sim::Machine::active()->outb(0xA0, 0x20);
    sim::Machine::active()->outb(0x20, 0x20);
}
void record_77() {
    delivered.push_back(0x77);
    sim::Machine::active()->outb(0xA0, 0x20);
    sim::Machine::active()->outb(0x20, 0x20);
}
void record_no_eoi() { delivered.push_back(-1); }

class PicTest : public ::testing::Test {
protected:
    void SetUp() override {
        delivered.clear();
        pc.set_vector(0x76, record_76);
        pc.set_vector(0x77, record_77);
    }
    sim::Machine pc;
};

TEST_F(PicTest, MaskedEdgeIsDeliveredWhenTheLineIsUnmasked) {
    pc.outb(0xA1, 0xFF);  // everything on the slave masked
    pc.pics().set_irq(15, true);
    pc.pics().set_irq(15, false);
    pc.inb(0x1F7);
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(pc.pics().slave().irr() & 0x80, 0x80);

    pc.outb(0xA1, 0x7F);  // unmask IRQ 15: delivered right after this access
    EXPECT_EQ(delivered, std::vector<int>{0x77});
    EXPECT_EQ(pc.pics().slave().irr(), 0);
    EXPECT_EQ(pc.pics().slave().isr(), 0);
    EXPECT_EQ(pc.pics().master().isr(), 0);
}

TEST_F(PicTest, OnlyARisingEdgeRequests) {
    pc.outb(0xA1, 0x00);
    pc.pics().set_irq(14, true);
    pc.inb(0x80);
    pc.pics().set_irq(14, true);  // still high: no new edge
    pc.inb(0x80);
    pc.pics().set_irq(14, false);
    pc.pics().set_irq(14, true);
    pc.inb(0x80);
    EXPECT_EQ(delivered, (std::vector<int>{0x76, 0x76}));
}

TEST_F(PicTest, InServiceBlocksUntilEndOfInterrupt) {
    pc.set_vector(0x76, record_no_eoi);
    pc.outb(0xA1, 0x00);
    pc.pics().set_irq(14, true);
    pc.inb(0x80);
    pc.pics().set_irq(14, false);
    pc.pics().set_irq(15, true);  // lower priority than 14 in service
    pc.inb(0x80);
    EXPECT_EQ(delivered, std::vector<int>{-1});
    EXPECT_EQ(pc.pics().slave().isr(), 0x40);
    EXPECT_EQ(pc.pics().master().isr(), 0x04);  // cascade line in service too

    pc.outb(0xA0, 0x20);  // slave EOI: IRQ 15 still held back by the master's cascade bit
    EXPECT_EQ(delivered.size(), 1u);
    pc.outb(0x20, 0x20);
    EXPECT_EQ(delivered, (std::vector<int>{-1, 0x77}));
}

// A request that came up outside any port access (a timer, a line moved
// from outside) is taken at the end of the next access, whichever path
// the access takes through the channel to the drive.
TEST_F(PicTest, ARequestIsTakenAtTheEndOfTheNextAccessOfAnyKind) {
    struct Access {
        const char* name;
        std::uint16_t port;
        int value;  // -1: a read
    };
    const std::vector<Access> accesses = {
        {"Sector Count write", 0x1F2, 0x15},
        {"Drive/Head write that keeps the selection", 0x1F6, 0xB0},
        {"Drive/Head write that changes it", 0x1F6, 0xA0},
        {"Status read", 0x1F7, -1},
        {"Sector Number read", 0x1F3, -1},
        {"Cylinder Low read", 0x1F4, -1},
        {"Alternate Status read", 0x3F6, -1},
    };
    for (const Access& access : accesses) {
        SCOPED_TRACE(access.name);
        sim::Machine machine;
        machine.set_vector(0x77, record_77);
        scenario::attach_drive(machine, scenario::cdrw(1));
        machine.outb(0x1F6, 0xB0);
        machine.outb(0xA1, 0x00);
        delivered.clear();
        machine.pics().set_irq(15, true);
        if (access.value < 0) machine.inb(access.port);
        else machine.outb(access.port, static_cast<std::uint8_t>(access.value));
        EXPECT_EQ(delivered, std::vector<int>{0x77});
    }
}

TEST_F(PicTest, MaskRegistersReadBackAndBootValues) {
    sim::Machine fresh;
    EXPECT_EQ(fresh.inb(0x21), pckit::InterruptControllers::kBootMasterMask);
    EXPECT_EQ(fresh.inb(0xA1), pckit::InterruptControllers::kBootSlaveMask);
    fresh.outb(0xA1, 0x3C);
    EXPECT_EQ(fresh.inb(0xA1), 0x3C);
}

TEST(BiosHandlers, FixedDiskHandlerSetsTheFlagAndEndsTheInterrupt) {
    sim::Machine pc;
    std::vector<sim::BusAccess> trace;
    pc.set_trace([&](const sim::BusAccess& access) { trace.push_back(access); });
    pc.outb(0xA1, 0x00);
    pc.pics().set_irq(14, true);
    pc.inb(0x80);
    EXPECT_EQ(pc.bios_data(sim::Machine::kDiskInterruptFlag), 0xFF);
    ASSERT_GE(trace.size(), 4u);
    EXPECT_EQ(trace[trace.size() - 2].port, 0xA0);
    EXPECT_EQ(trace.back().port, 0x20);
    EXPECT_EQ(pc.pics().slave().isr() | pc.pics().master().isr(), 0);
}

// Each PC's BIOS code runs on that PC, whichever PC was made or run last.
TEST(BiosHandlers, RunOnThePcThatTookTheInterrupt) {
    sim::Machine first;
    sim::Machine second;
    first.outb(0xA1, 0x00);
    first.pics().set_irq(14, true);
    first.inb(0x80);
    EXPECT_EQ(first.bios_data(sim::Machine::kDiskInterruptFlag), 0xFF);
    EXPECT_EQ(second.bios_data(sim::Machine::kDiskInterruptFlag), 0);
    EXPECT_EQ(first.pics().slave().isr() | first.pics().master().isr(), 0);
    EXPECT_EQ(sim::Machine::active(), &second);  // back to the PC that was active
}

}  // namespace

// Capture of the IDE interrupts on a bare simulated PC: vectors taken once,
// armed handlers end the interrupt in their own order, unarmed ones pass it
// on, and the end of the program puts everything back.
#include <gtest/gtest.h>

#include <vector>

#include "getver/getver.h"
#include "sim/machine.h"
#include "harness/scenario.h"

namespace {

class IrqCapture : public ::testing::Test {
protected:
    void SetUp() override {
        cdrw::attach_pc(&pc);
        cdrw::reset_runtime();
        cdrw::reset_getver_state();
        pc.set_trace([this](const sim::BusAccess& access) {
            if (access.write) writes.push_back(access);
        });
    }

    void select_channel(int channel) {
        cdrw::set_all_port_value(channel == 1 ? 0x1F0 : 0x170);
    }
    // Raises and drops the channel's interrupt line, then one bus cycle so
    // the CPU takes it.
    void pulse(int irq) {
        pc.pics().set_irq(irq, true);
        pc.pics().set_irq(irq, false);
        pc.inb(0x80);
    }
    std::vector<std::uint16_t> ports_written() const {
        std::vector<std::uint16_t> ports;
        for (const auto& access : writes) ports.push_back(access.port);
        return ports;
    }

    sim::Machine pc;
    std::vector<sim::BusAccess> writes;
};

TEST_F(IrqCapture, RegisterMapOfBothChannels) {
    select_channel(1);
    EXPECT_EQ((std::vector<cdrw::WORD>{cdrw::ide_data_reg, cdrw::ide_error, cdrw::int_reason_reg, cdrw::ide_byte_cnt,
                                        cdrw::ide_byte_cnt_hi, cdrw::ide_drv_sel, cdrw::ide_status, cdrw::ide_alt_6,
                                        cdrw::ide_alt_7}),
              (std::vector<cdrw::WORD>{0x1F0, 0x1F1, 0x1F2, 0x1F4, 0x1F5, 0x1F6, 0x1F7, 0x3F6, 0x3F7}));
    EXPECT_EQ(cdrw::GetIRQ(), 14);
    EXPECT_EQ(cdrw::get_irq_mask(), 0x40);
    select_channel(2);
    EXPECT_EQ((std::vector<cdrw::WORD>{cdrw::ide_data_reg, cdrw::ide_error, cdrw::int_reason_reg, cdrw::ide_byte_cnt,
                                        cdrw::ide_byte_cnt_hi, cdrw::ide_drv_sel, cdrw::ide_status, cdrw::ide_alt_6,
                                        cdrw::ide_alt_7}),
              (std::vector<cdrw::WORD>{0x170, 0x171, 0x172, 0x174, 0x175, 0x176, 0x177, 0x376, 0x377}));
    EXPECT_EQ(cdrw::GetIRQ(), 15);
    EXPECT_EQ(cdrw::get_irq_mask(), 0x80);
    EXPECT_TRUE(writes.empty());  // setting the map touches no port
}

TEST_F(IrqCapture, EachVectorIsCapturedOnceAndRestoredAtTheEnd) {
    cdrw::InterruptHandler bios76 = pc.vector(0x76), bios77 = pc.vector(0x77);
    select_channel(1);
    cdrw::trap_irq();
    cdrw::InterruptHandler ours = pc.vector(0x76);
    EXPECT_EQ(ours, &cdrw::cdrom_1st_irq);
    cdrw::trap_irq();  // second drive on the channel: left alone
    EXPECT_EQ(cdrw::save_1st_irq, bios76);
    select_channel(2);
    cdrw::trap_irq();
    EXPECT_EQ(pc.vector(0x77), &cdrw::cdrom_2nd_irq);
    EXPECT_EQ(cdrw::save_2nd_irq, bios77);

    cdrw::restore_all_irq();
    EXPECT_EQ(pc.vector(0x76), bios76);
    EXPECT_EQ(pc.vector(0x77), bios77);
    EXPECT_EQ(cdrw::primary_irq_trapped, 0);
    EXPECT_EQ(cdrw::secondary_irq_trapped, 0);
}

TEST_F(IrqCapture, ArmedHandlersSetTheFlagAndEndTheInterruptInTheirOwnOrder) {
    struct Case {
        int channel, irq;
        std::vector<std::uint16_t> eoi_order;
    };
    for (const Case& c : {Case{1, 14, {0xA0, 0x20}}, Case{2, 15, {0x20, 0xA0}}}) {
        SCOPED_TRACE(c.channel);
        select_channel(c.channel);
        cdrw::trap_irq();
        cdrw::enable_ide_irq();
        writes.clear();
        pulse(c.irq);
        EXPECT_EQ(cdrw::cdrom_int_flag, 1);
        EXPECT_EQ(ports_written(), c.eoi_order);
        EXPECT_EQ(pc.bios_data(sim::Machine::kDiskInterruptFlag), 0);  // the BIOS handler did not run
        EXPECT_EQ(pc.pics().slave().isr() | pc.pics().master().isr(), 0);
        cdrw::disable_ide_irq();
        cdrw::cdrom_int_flag = 0;
    }
}

TEST_F(IrqCapture, UnarmedInterruptGoesToThePreviousHandler) {
    select_channel(1);
    cdrw::trap_irq();
    pulse(14);  // a hard disk on channel 1, line unmasked as DOS left it
    EXPECT_EQ(cdrw::cdrom_int_flag, 0);
    EXPECT_EQ(pc.bios_data(sim::Machine::kDiskInterruptFlag), 0xFF);
    EXPECT_EQ(pc.pics().slave().isr() | pc.pics().master().isr(), 0);
}

TEST_F(IrqCapture, ArmingAndDisarmingTouchOnlyTheChannelsSlaveMaskBit) {
    cdrw::BYTE master = pc.inb(0x21), slave = pc.inb(0xA1);
    select_channel(2);
    cdrw::enable_ide_irq();
    EXPECT_EQ(cdrw::cdrom_int, 1);
    EXPECT_EQ(pc.inb(0xA1), slave & ~0x80);
    cdrw::disable_ide_irq();
    EXPECT_EQ(cdrw::cdrom_int, 0);
    EXPECT_EQ(pc.inb(0xA1), slave | 0x80);
    EXPECT_EQ(pc.inb(0x21), master);
}

TEST_F(IrqCapture, EndBeforeAnyDiscoveryWritesNoMaskAndNoVector) {
    cdrw::InterruptHandler bios76 = pc.vector(0x76);
    cdrw::restore_all_irq();
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(pc.vector(0x76), bios76);
}

TEST_F(IrqCapture, MasksWrittenBackAreThoseFromBeforeTheFirstDiscovery) {
    cdrw::BYTE master = pc.inb(0x21), slave = pc.inb(0xA1);
    cdrw::save_org_mask();
    select_channel(1);
    cdrw::enable_ide_irq();
    cdrw::disable_ide_irq();  // line 14 now masked
    cdrw::save_org_mask();    // a second discovery reads the masks again
    cdrw::restore_all_irq();
    EXPECT_EQ(pc.inb(0x21), master);
    EXPECT_EQ(pc.inb(0xA1), slave);
    EXPECT_EQ(slave & 0x40, 0);  // line 14 open again, as DOS had it
}

// Between the waits of the packet engine nothing opens an IDE line at the
// slave controller: before the first wait on a channel its line is as DOS
// left it, after it the line stays masked until the end of the program
// writes the masks back (the master mask, then the slave's). Stale
// interrupts latched behind the mask are met by the waits themselves.
TEST(IrqCaptureInARun, LinesOpenOnlyWhileArmed) {
    struct Case {
        const char* name;
        std::vector<sim::DriveConfig> drives;
        const char* keys;
    };
    sim::DriveConfig interrupting = scenario::cdrw(3);
    interrupting.packet_drq = sim::PacketDrq::Interrupt;
    const Case cases[] = {
        {"demo_pc", sim::demo_machine().drives, "q\r"},
        {"two_drives_on_one_channel", {scenario::cdrw(0), scenario::cdrom(1)}, "q\r"},
        {"disk_beside_a_packet_interrupt", {scenario::disk(2), interrupting}, "q\r"},
        {"second_discovery_after_an_upgrade", {scenario::cdrw(1), scenario::cdrw(2)}, "1\rq\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> opened;
        int slave_mask = -1;  // as last read or written
        bool after_master_mask = false;
        scenario::Result run = scenario::run(scenario::machine(c.drives), c.keys, 1, [&](sim::Machine& pc) {
            pc.set_trace([&](const sim::BusAccess& access) {
                if (access.port == 0xA1) {
                    const bool opens = access.write && slave_mask >= 0 && (slave_mask & ~access.value & 0xC0) != 0;
                    if (opens && cdrw::cdrom_int != 1 && !after_master_mask)
                        opened.push_back("mask " + std::to_string(slave_mask) + " to " + std::to_string(access.value) +
                                         " at " + std::to_string(access.time_ns) + " ns");
                    slave_mask = access.value;
                }
                after_master_mask = access.write && access.port == 0x21;
            });
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(opened, std::vector<std::string>{});
        EXPECT_EQ(run.machine->pics().slave().imr(), sim::Machine().pics().slave().imr());
    }
}

}  // namespace

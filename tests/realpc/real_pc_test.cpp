// The real PC over the simulated PC's drives: its own interrupt
// controllers, the drives' interrupts taken from Alternate Status once per
// event, and the program's discovery running on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "driver/run.h"
#include "getver/getver.h"
#include "realpc/hardware_checks.h"
#include "realpc/real_pc.h"
#include "sim/devices.h"
#include "tests/realpc/machine_port_bus.h"

namespace {

using cdrw::BYTE;
using realpc::RealPc;
using cdrw::WORD;

int handler_calls = 0;
bool handler_ends_interrupt = true;

void counting_handler() {
    ++handler_calls;
    if (handler_ends_interrupt) {
        RealPc::active()->outb(0xA0, 0x20);
        RealPc::active()->outb(0x20, 0x20);
    }
}

class RealPcTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler_calls = 0;
        handler_ends_interrupt = true;
        attach(hwtest::qemu_cdrom(1));
        // This one interrupts for the packet request as well.
        sim::DriveConfig second = hwtest::qemu_cdrom(2);
        second.packet_drq = sim::PacketDrq::Interrupt;
        attach(second);
    }
    void attach(const sim::DriveConfig& config) {
        machine.attach(config.position, sim::make_ide_device(config, machine.clock()));
    }

    // The command phase of an INQUIRY as the packet engine runs it, up to the
    // packet handed over; `limit` is the byte count asked for.
    void send_inquiry(WORD base, BYTE select, BYTE limit = 38) {
        pc.outb(static_cast<WORD>(base + 6), select);
        pc.outb(static_cast<WORD>(base + 4), limit);
        pc.outb(static_cast<WORD>(base + 5), 0);
        pc.outb(static_cast<WORD>(base + 6), select);
        pc.outb(static_cast<WORD>(base + 7), 0xA0);
        // The drive asks for the packet within its DRQ time (10 ms at most).
        bool drq = false;
        for (int i = 0; i < 20000 && !drq; ++i) drq = pc.inb(static_cast<WORD>(base + 7)) & 0x08;
        ASSERT_TRUE(drq);
        EXPECT_EQ(handler_calls, 0) << "the packet request raised an interrupt";
        const BYTE packet[12] = {0x12, 0, 0, 0, 38, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < 6; ++k) {
            pc.outw(base, static_cast<WORD>(packet[2 * k] | packet[2 * k + 1] << 8));
            if (k < 5) {
                EXPECT_EQ(handler_calls, 0) << "an interrupt in the middle of the packet";
            }
        }
    }
    // Lets the PC poll for a while, as a wait on the clock does: longer
    // than any phase of a drive's command here.
    void poll() {
        const std::uint64_t until = machine.clock().now() + 20 * sim::kNsPerMs;
        while (machine.clock().now() < until) pc.bios_ticks();
    }
    // One data block taken as the packet engine takes it; false at the end.
    bool take_block(WORD base) {
        pc.inb(static_cast<WORD>(base + 7));
        if (!(pc.inb(static_cast<WORD>(base + 7)) & 0x08)) return false;
        pc.inb(static_cast<WORD>(base + 2));
        pc.inb(static_cast<WORD>(base + 7));
        int bytes = pc.inb(static_cast<WORD>(base + 5)) << 8;
        bytes |= pc.inb(static_cast<WORD>(base + 4));
        for (int i = 0; i < bytes / 2; ++i) pc.inw(base);
        return true;
    }
    BYTE in_service(WORD command_port) {
        pc.outb(command_port, 0x0B);  // OCW3: read ISR
        BYTE isr = pc.inb(command_port);
        pc.outb(command_port, 0x0A);  // back to IRR
        return isr;
    }
    BYTE requested(WORD command_port) { return pc.inb(command_port); }

    sim::Machine machine;
    hwtest::MachinePortBus bus{machine};
    RealPc pc{bus, -1, -1, false, bus};
};

struct ReplyCase {
    const char* name;
    int channel;  // 1 or 2
    BYTE limit;   // the byte count asked for
    // The time of one port access. The drive takes a few microseconds to
    // put up its next block and its end: on a bus this slow they are up by
    // the next access, with no busy state between.
    std::uint64_t cycle_ns;
    int blocks;  // data blocks of the 36-byte reply
};
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class DriveInterrupts : public RealPcTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(DriveInterrupts, OneForEachDataBlockAndOneAtTheEnd) {
    const ReplyCase& c = GetParam();
    WORD base = c.channel == 1 ? 0x1F0 : 0x170;
    machine.clock().set_cycle_ns(c.cycle_ns);
    pc.set_vector(c.channel == 1 ? 0x76 : 0x77, counting_handler);
    pc.outb(0xA1, 0x0F);  // both IDE lines open

    send_inquiry(base, c.channel == 1 ? 0xB0 : 0xA0, c.limit);
    int blocks = 0;
    for (;;) {
        poll();
        ASSERT_EQ(handler_calls, blocks + 1) << "before block " << blocks;
        if (!take_block(base)) break;
        ++blocks;
        ASSERT_LE(blocks, c.blocks);
    }
    EXPECT_EQ(blocks, c.blocks);
    poll();
    EXPECT_EQ(handler_calls, c.blocks + 1);
}

INSTANTIATE_TEST_SUITE_P(Replies, DriveInterrupts,
                         ::testing::Values(ReplyCase{"OneBlock", 1, 38, 1000, 1},
                                           // The next block is up at once, with no busy state between.
                                           ReplyCase{"BackToBackBlocks", 1, 16, 10'000, 3},
                                           // The drive's busy states (the reply being made, the
                                           // gaps between blocks) show at this pace.
                                           ReplyCase{"BusyBeforeEachPhase", 2, 38, 1000, 1},
                                           ReplyCase{"BusyBetweenBlocks", 2, 16, 1000, 3}),
                         [](const ::testing::TestParamInfo<ReplyCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(RealPcTest, OtherCommandsInterruptAtTheirEndAndDeviceResetDoesNot) {
    pc.set_vector(0x76, counting_handler);
    pc.outb(0x1F6, 0xB0);
    pc.outb(0x1F7, 0x08);
    poll();
    EXPECT_EQ(handler_calls, 0);
    pc.outb(0x1F3, 0x2A);
    pc.outb(0x1F7, 0x80);  // a drive without upgrade mode aborts it
    poll();
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(pc.inb(0x1F7), 0x41);
    poll();
    EXPECT_EQ(handler_calls, 1);
}

TEST_F(RealPcTest, MaskedLineKeepsItsRequestUntilUnmasked) {
    pc.set_vector(0x76, counting_handler);
    pc.outb(0xA1, 0xCF);  // line 14 masked
    send_inquiry(0x1F0, 0xB0);
    poll();
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(requested(0xA0), 0x40);
    pc.outb(0xA1, 0x8F);
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(requested(0xA0), 0x00);
}

TEST_F(RealPcTest, LineStaysInServiceUntilItsEndOfInterrupt) {
    handler_ends_interrupt = false;
    pc.set_vector(0x76, counting_handler);
    send_inquiry(0x1F0, 0xB0);
    poll();
    ASSERT_EQ(handler_calls, 1);
    EXPECT_EQ(in_service(0xA0), 0x40);
    EXPECT_EQ(in_service(0x20), 0x04);  // the cascade line
    ASSERT_TRUE(take_block(0x1F0));     // the end of the command comes while still in service
    poll();
    EXPECT_EQ(handler_calls, 1);
    pc.outb(0xA0, 0x20);
    EXPECT_EQ(handler_calls, 1);  // the master still has the cascade in service
    pc.outb(0x20, 0x20);
    EXPECT_EQ(handler_calls, 2);
}

TEST_F(RealPcTest, BiosHandlerSetsTheDiskFlagAndEndsTheInterrupt) {
    send_inquiry(0x1F0, 0xB0);
    poll();
    EXPECT_EQ(pc.peek_bios_data(RealPc::kDiskInterruptFlag), 0xFF);
    EXPECT_EQ(in_service(0xA0), 0x00);
    EXPECT_EQ(in_service(0x20), 0x00);
}

TEST_F(RealPcTest, NoInterruptWhileTheDriveHasItsInterruptDisabled) {
    pc.set_vector(0x76, counting_handler);
    pc.outb(0x3F6, 0x02);  // nIEN
    send_inquiry(0x1F0, 0xB0);
    poll();
    while (take_block(0x1F0)) poll();
    EXPECT_EQ(handler_calls, 0);
    EXPECT_EQ(requested(0xA0), 0x00);
}

TEST_F(RealPcTest, OnlyTheIdePortsReachTheHardware) {
    bus.keep_log();
    EXPECT_EQ(pc.inb(0x21), RealPc::kBootMasterMask);
    EXPECT_EQ(pc.inb(0xA1), RealPc::kBootSlaveMask);
    pc.outb(0x21, 0x12);
    EXPECT_EQ(pc.inb(0x21), 0x12);
    pc.outb(0x20, 0x20);
    pc.outb(0xA0, 0x20);
    EXPECT_EQ(pc.inb(0x80), 0xFF);
    pc.outb(0x80, 0x55);
    EXPECT_EQ(pc.inb(0x3F7), 0xFF);
    EXPECT_EQ(pc.inw(0x3F7), 0xFFFF);
    pc.outb(0x64, 0xFE);  // would reset a real PC
    send_inquiry(0x170, 0xA0);
    poll();
    ASSERT_FALSE(bus.log.empty());
    for (const sim::BusAccess& access : bus.log)
        EXPECT_TRUE(realpc::is_ide_port(access.port)) << std::hex << access.port;
}

// A terminal's Backspace key sends DEL: on the real PC it takes back a key,
// as Backspace does.
TEST_F(RealPcTest, LineInputTakesTheTerminalsBackspace) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "5\x7f" "7\b\b8\r9", 8), 8);
    close(keys[1]);
    RealPc keyboard_pc(bus, keys[0], -1, false, bus);
    std::string line;
    ASSERT_TRUE(keyboard_pc.read_line(line));
    EXPECT_EQ(line, "8");
    EXPECT_EQ(keyboard_pc.screen().rows()[0], "8");
    ASSERT_TRUE(keyboard_pc.read_line(line));  // a last line without Enter
    EXPECT_EQ(line, "9");
    EXPECT_FALSE(keyboard_pc.read_line(line));
    close(keys[0]);
}

// The program's discovery and drive choice on the real PC: a disk and three
// packet drives of different pace, on both channels.
TEST_F(RealPcTest, ProgramListsAndRefusesDrivesOnIt) {
    sim::DriveConfig disk;
    disk.position = 0;
    disk.type = sim::DriveType::Disk;
    attach(disk);
    sim::DriveConfig first = hwtest::qemu_cdrom(1, "Y.1W");
    first.packet_drq = sim::PacketDrq::Interrupt;
    first.inquiry_delay_us = 20'000;
    attach(first);
    sim::DriveConfig second = hwtest::qemu_cdrom(2, "D.2A");
    second.packet_drq = sim::PacketDrq::Accelerated;
    attach(second);
    sim::DriveConfig third = hwtest::qemu_cdrom(3, "y.3w");
    third.packet_latency_us = 2500;
    third.inquiry_delay_us = 4000;
    attach(third);
    bus.keep_log();
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(write(keys[1], "2\r", 2), 2);
    close(keys[1]);
    cdrw::InterruptHandler bios_14 = pc.get_vector(0x76);
    cdrw::InterruptHandler bios_15 = pc.get_vector(0x77);
    {
        RealPc program_pc(bus, keys[0], -1, false, bus);
        int status = cdrw::run_program(program_pc, 1);
        close(keys[0]);
        EXPECT_EQ(status, 0);
        std::string screen = program_pc.screen().text();
        EXPECT_NE(screen.find("there are 3 drives"), std::string::npos) << screen;
        EXPECT_NE(screen.find("[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W"), std::string::npos) << screen;
        EXPECT_NE(screen.find("[2] : QEMU    QEMU DVD-ROM     ( firmware versin : D.2A"), std::string::npos) << screen;
        EXPECT_NE(screen.find("[3] : QEMU    QEMU DVD-ROM     ( firmware versin : y.3w"), std::string::npos) << screen;
        EXPECT_NE(screen.find("The Firmware Version is different"), std::string::npos) << screen;
        // The program put back what it took over.
        EXPECT_EQ(program_pc.inb(0x21), RealPc::kBootMasterMask);
        EXPECT_EQ(program_pc.inb(0xA1), RealPc::kBootSlaveMask);
        EXPECT_EQ(program_pc.get_vector(0x76), bios_14);
        EXPECT_EQ(program_pc.get_vector(0x77), bios_15);
    }
    ASSERT_FALSE(bus.log.empty());
    for (const sim::BusAccess& access : bus.log)
        ASSERT_TRUE(realpc::is_ide_port(access.port)) << std::hex << access.port;
}

}  // namespace

// The drives as the discovery meets them, through port I/O on a simulated PC:
// reset and signature, the hard disk's abort, empty positions, the PACKET
// protocol with its byte-count limit, blocks, interrupt reasons and
// interrupts, and the commands the upgrade entry sends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/ata_disk.h"
#include "tests/sim/ide_host.h"
#include "harness/scenario.h"

namespace {

using idehost::Host;
using idehost::run_packet;

constexpr std::uint8_t kInquiry[12] = {0x12, 0, 0, 0, 0x26, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t kTestUnitReady[12] = {};
constexpr std::uint8_t kStopUnit[12] = {0x1B};

sim::DriveConfig drive(int position, sim::DriveType type = sim::DriveType::Cdrom) {
    sim::DriveConfig config;
    config.position = position;
    config.type = type;
    config.vendor = "VORN";
    config.product = "DVD-ROM DV-516";
    config.revision = "D.2A";
    return config;
}

TEST(AtapiDrive, ResetIsBusyThenShowsTheSignatureWithoutAnInterrupt) {
    sim::Machine pc;
    sim::AtapiDrive& cd = scenario::attach_drive(pc, drive(1));
    Host host(pc);
    host.select(1);
    host.command(0x08);
    EXPECT_EQ(host.in(5), 0x80);  // every register reads the status while busy
    EXPECT_EQ(host.alt_status(), 0x80);
    pc.delay_ms(1);
    EXPECT_EQ(host.status(), 0x80);
    pc.delay_ms(1);
    EXPECT_EQ(host.in(5), 0xEB);
    EXPECT_EQ(host.in(4), 0x14);
    EXPECT_EQ(host.in(2), 0x01);
    EXPECT_EQ(host.in(3), 0x01);
    EXPECT_EQ(host.in(1), 0x01);
    EXPECT_EQ(host.status(), 0x00);
    EXPECT_EQ(cd.interrupt_requests(), 0u);
    EXPECT_EQ(host.interrupts(), 0);
}

TEST(AtapiDrive, DiskAbortsTheResetAndEmptyPositionsReadZeroOrFloat) {
    sim::Machine pc;
    pc.attach(0, sim::make_ide_device(drive(0, sim::DriveType::Disk), pc.clock()));
    Host host(pc);
    host.select(0);
    host.command(0x08);
    EXPECT_EQ(host.status(), 0x41);
    EXPECT_EQ(host.in(1), 0x04);
    EXPECT_EQ(host.in(5), 0x00);
    EXPECT_EQ(host.in(4), 0x00);
    EXPECT_EQ(host.interrupts(), 1);
    host.command(0xA1);  // IDENTIFY PACKET DEVICE, as any other packet-device command, ends the same way
    EXPECT_EQ(host.status(), 0x41);
    EXPECT_EQ(host.interrupts(), 2);

    host.select(1);  // the absent slave beside the disk
    EXPECT_EQ(host.status(), 0x00);
    EXPECT_EQ(host.in(5), 0x00);
    Host channel2(pc, idehost::kChannel2);  // nothing at all on channel 2
    channel2.select(0);
    EXPECT_EQ(channel2.status(), 0xFF);
    EXPECT_EQ(channel2.in(5), 0xFF);
}

// IDENTIFY DEVICE, which every ATA disk answers: DRQ with an interrupt, its
// 256 words (word 0: an ATA device, not a packet one), then ready. A command
// after it starts afresh.
TEST(AtapiDrive, DiskAnswersIdentifyDeviceWithItsWords) {
    sim::Machine pc;
    pc.attach(0, sim::make_ide_device(drive(0, sim::DriveType::Disk), pc.clock()));
    Host host(pc);
    host.select(0);
    host.command(0x08);
    ASSERT_EQ(host.status(), 0x41);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = host.interrupts();
        host.command(0xEC);
        EXPECT_EQ(host.interrupts(), before + 1);
        EXPECT_EQ(host.status(), 0x58);
        EXPECT_EQ(host.in(1), 0x00);
        std::vector<std::uint16_t> words;
        for (int i = 0; i < 256; ++i) words.push_back(pc.inw(0x1F0));
        EXPECT_EQ(words[0], 0x0040);
        EXPECT_EQ(host.status(), 0x50);
        EXPECT_EQ(pc.inw(0x1F0), 0x0000);  // no word beyond them
        if (round == 0) {
            // Cut short by another command, which the disk aborts.
            host.command(0xEC);
            pc.inw(0x1F0);
            host.command(0x08);
            EXPECT_EQ(host.status(), 0x41);
            EXPECT_EQ(pc.inw(0x1F0), 0x0000);
        }
    }
}

TEST(AtapiDrive, InquiryComesInBlocksNoLargerThanTheLimit) {
    struct Case {
        const char* name;
        int length;
        std::uint16_t limit;
        bool oversize;
        std::vector<std::size_t> blocks;
    };
    const Case cases[] = {
        {"fits", 36, 38, false, {36}},
        {"odd_length", 37, 38, false, {37}},  // 18 words: the last byte is lost
        {"two_blocks", 38, 36, false, {36, 2}},
        {"long_reply", 120, 38, false, {38, 38, 38, 6}},
        {"oversize_fault", 120, 38, true, {120}},
        {"byte_left_over", 37, 36, false, {36, 1}},  // a block of no whole word
        {"limit_zero", 120, 0, false, {120}},         // taken as 0xFFFE
        // An odd limit is rounded down to even where it cuts a block; the
        // last block may still be odd.
        {"odd_limit_rounded_down", 38, 37, false, {36, 2}},
        {"odd_limit_long_reply", 100, 25, false, {24, 24, 24, 24, 4}},
        {"odd_limit_last_block_whole", 37, 37, false, {37}},
        {"limit_one", 3, 1, false, {1, 1, 1}},  // no even count below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine pc;
        sim::DriveConfig config = drive(2);
        config.inquiry_length = c.length;
        config.faults.oversize_block = c.oversize;
        sim::AtapiDrive& cd = scenario::attach_drive(pc, config);
        Host host(pc, idehost::kChannel2);
        host.select(0);
        idehost::PacketRun run = run_packet(host, kInquiry, c.limit);
        ASSERT_TRUE(run.packet_taken);
        EXPECT_EQ(run.blocks, c.blocks);
        EXPECT_EQ(run.final_reason, 0x03);
        EXPECT_EQ(run.final_status, 0x50);
        EXPECT_EQ(run.interrupts, static_cast<int>(c.blocks.size()) + 1);  // one per block and one at the end
        EXPECT_EQ(cd.interrupt_requests(), c.blocks.size() + 1);

        // What arrived, block by block, is the reply without each block's odd byte.
        std::vector<std::uint8_t> reply(static_cast<std::size_t>(c.length), 0);
        const std::string fields = std::string("\x05\x80\x00\x21", 4) + static_cast<char>(c.length - 5) +
                                   std::string(3, '\0') + "VORN    DVD-ROM DV-516  D.2A";
        for (std::size_t i = 0; i < fields.size() && i < reply.size(); ++i)
            reply[i] = static_cast<std::uint8_t>(fields[i]);
        std::vector<std::uint8_t> seen;
        std::size_t at = 0;
        for (std::size_t n : c.blocks) {
            seen.insert(seen.end(), reply.begin() + static_cast<long>(at),
                        reply.begin() + static_cast<long>(at + n / 2 * 2));
            at += n;
        }
        EXPECT_EQ(run.data, seen);
    }
}

TEST(AtapiDrive, PacketPhaseInterruptAndTheWiringOfTheLine) {
    struct Case {
        sim::PacketDrq type;
        bool irq_wired;
        int packet_interrupts;
        int interrupts;
    };
    const Case cases[] = {{sim::PacketDrq::Microprocessor, true, 0, 2},
                          {sim::PacketDrq::Accelerated, true, 0, 2},
                          {sim::PacketDrq::Interrupt, true, 1, 3},
                          {sim::PacketDrq::Interrupt, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) + std::to_string(c.irq_wired));
        sim::Machine pc;
        sim::DriveConfig config = drive(0);
        config.packet_drq = c.type;
        config.irq_wired = c.irq_wired;
        sim::AtapiDrive& cd = scenario::attach_drive(pc, config);
        Host host(pc);
        host.select(0);
        idehost::PacketRun run = run_packet(host, kInquiry, 38);
        ASSERT_TRUE(run.packet_taken);
        EXPECT_EQ(run.blocks, std::vector<std::size_t>{36});
        EXPECT_EQ(run.packet_interrupts, c.packet_interrupts);
        EXPECT_EQ(run.interrupts, c.interrupts);
        bool interrupt_type = c.type == sim::PacketDrq::Interrupt;
        EXPECT_EQ(cd.interrupt_requests(), interrupt_type ? 3u : 2u);  // raised either way
    }
}

// The drive is busy from PACKET until it asks for the packet, and from the
// packet until the INQUIRY data is there, for as long as its machine file says.
TEST(AtapiDrive, PacketDrqLatencyAndInquiryDelay) {
    struct Case {
        const char* name;
        sim::PacketDrq type;
        std::optional<std::uint32_t> latency_us;
        std::uint32_t inquiry_delay_us;
        std::uint64_t packet_us;  // expected from PACKET to DRQ
    };
    const Case cases[] = {
        {"microprocessor", sim::PacketDrq::Microprocessor, std::nullopt, 500, 3000},
        {"interrupt", sim::PacketDrq::Interrupt, std::nullopt, 500, 10000},
        {"accelerated", sim::PacketDrq::Accelerated, std::nullopt, 500, 50},
        {"own_latency", sim::PacketDrq::Microprocessor, 1234, 2000, 1234},
        {"at_once", sim::PacketDrq::Accelerated, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Machine pc;
        pc.clock().set_cycle_ns(100);
        sim::DriveConfig config = drive(0);
        config.packet_drq = c.type;
        config.packet_latency_us = c.latency_us;
        config.inquiry_delay_us = c.inquiry_delay_us;
        config.status_settle_ns = 0;  // times met to the poll; the settle time is tested on its own
        scenario::attach_drive(pc, config);
        Host host(pc);
        host.select(0);
        host.out(4, 38);
        host.out(5, 0);
        host.command(0xA0);
        std::uint64_t sent = pc.clock().now();
        ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));
        std::uint64_t asked = pc.clock().now() - sent;
        EXPECT_GE(asked, c.packet_us * sim::kNsPerUs);
        EXPECT_LE(asked, c.packet_us * sim::kNsPerUs + 300);  // seen within the next poll
        for (int k = 0; k < 6; ++k)
            pc.outw(0x1F0, static_cast<std::uint16_t>(kInquiry[2 * k] | kInquiry[2 * k + 1] << 8));
        std::uint64_t packet = pc.clock().now();
        ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));
        std::uint64_t data = pc.clock().now() - packet;
        EXPECT_GE(data, c.inquiry_delay_us * sim::kNsPerUs);
        EXPECT_LE(data, c.inquiry_delay_us * sim::kNsPerUs + 300);
        EXPECT_EQ(host.in(2), 0x02);
    }
}

// For its settle time after a command write or the last word of a block,
// the drive still shows the phase it is leaving: Status and Alternate
// Status as they were, and, as it is not busy yet, the interrupt reason and
// byte count of that phase. What the drive does on its own (the next block,
// the status phase) shows at once, with its interrupt.
TEST(AtapiDrive, StatusShowsTheOldPhaseUntilItSettles) {
    for (std::uint32_t settle_ns : {0u, 400u, 2000u}) {
        SCOPED_TRACE(settle_ns);
        sim::Machine pc;
        pc.clock().set_cycle_ns(50);
        sim::DriveConfig config = drive(0);
        config.status_settle_ns = settle_ns;
        config.inquiry_length = 38;
        scenario::attach_drive(pc, config);
        Host host(pc);
        host.select(0);
        // Polls Alternate Status from `since` until it shows BSY: when that
        // was, and what was seen before it (status and interrupt reason).
        // A drive that is not busy within a millisecond gives up the poll,
        // far past any settle time.
        auto until_busy = [&](std::uint64_t since, std::vector<std::uint8_t>& before) {
            while (pc.clock().now() - since < sim::kNsPerMs) {
                std::uint8_t reason = host.in(2);  // read first: then it is of the phase the status shows
                std::uint8_t status = host.alt_status();
                if (status & 0x80) break;
                before.push_back(status);
                before.push_back(reason);
            }
            return pc.clock().now() - since;
        };
        auto shown_for = [&](std::uint64_t took) { return took >= settle_ns && took <= settle_ns + 2 * 50; };

        host.out(4, 36);
        host.out(5, 0);
        host.command(0xA0);
        std::vector<std::uint8_t> seen;
        EXPECT_TRUE(shown_for(until_busy(pc.clock().now(), seen)));
        for (std::size_t i = 0; i < seen.size(); i += 2) EXPECT_EQ(seen[i], 0x00) << i;  // as after the reset
        ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));
        for (int k = 0; k < 6; ++k) pc.outw(0x1F0, static_cast<std::uint16_t>(kInquiry[2 * k] | kInquiry[2 * k + 1] << 8));
        seen.clear();
        EXPECT_TRUE(shown_for(until_busy(pc.clock().now(), seen)));
        for (std::size_t i = 0; i < seen.size(); i += 2) {
            EXPECT_EQ(seen[i], 0x58) << i;  // still DRQ for the packet
            EXPECT_EQ(seen[i + 1], 0x01) << i;
        }

        ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));  // the first block, at once
        EXPECT_EQ(host.status(), 0x58);
        EXPECT_EQ(host.in(2), 0x02);
        EXPECT_EQ(host.in(4), 36);
        for (int w = 0; w < 18; ++w) pc.inw(0x1F0);
        seen.clear();
        EXPECT_TRUE(shown_for(until_busy(pc.clock().now(), seen)));
        for (std::size_t i = 0; i < seen.size(); i += 2) {
            EXPECT_EQ(seen[i], 0x58) << i;  // a stale "DRQ, reason 2"
            EXPECT_EQ(seen[i + 1], 0x02) << i;
        }
        EXPECT_EQ(seen.empty(), settle_ns == 0);
    }
}

TEST(AtapiDrive, StatusReadAcknowledgesTheInterruptAlternateStatusDoesNot) {
    sim::Machine pc;
    scenario::attach_drive(pc, drive(0));
    Host host(pc);
    host.select(0);
    pc.outb(0xA1, 0xFF);  // masked: only the line level is looked at
    host.out(4, 38);
    host.out(5, 0);
    host.command(0xA0);
    ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));
    for (int k = 0; k < 6; ++k) pc.outw(0x1F0, static_cast<std::uint16_t>(kInquiry[2 * k] | kInquiry[2 * k + 1] << 8));
    ASSERT_TRUE(host.wait_for(0x88, 0x08, 20000));
    EXPECT_TRUE(pc.channel(0).intrq());
    EXPECT_EQ(host.alt_status(), 0x58);
    EXPECT_TRUE(pc.channel(0).intrq());
    EXPECT_EQ(host.in(2), 0x02);  // data to the host
    EXPECT_EQ(host.status(), 0x58);
    EXPECT_FALSE(pc.channel(0).intrq());
}

TEST(AtapiDrive, TestUnitReadyStopUnitAndUnknownCommands) {
    sim::Machine pc;
    scenario::attach_drive(pc, drive(0));
    Host host(pc);
    host.select(0);

    idehost::PacketRun ready = run_packet(host, kTestUnitReady, 12);
    EXPECT_TRUE(ready.blocks.empty());
    EXPECT_EQ(ready.final_reason, 0x03);
    EXPECT_EQ(ready.final_status, 0x51);  // no medium: CHECK CONDITION
    EXPECT_EQ(ready.error, 0x20);

    std::uint8_t unknown[12] = {0x43};
    EXPECT_EQ(run_packet(host, unknown, 12).final_status, 0x51);

    std::uint64_t start = pc.clock().now();
    idehost::PacketRun stop = run_packet(host, kStopUnit, 12);
    EXPECT_EQ(stop.final_status, 0x50);
    EXPECT_GE(pc.clock().now() - start, 900 * sim::kNsPerMs);  // the spin-down keeps it busy

    // Commands while busy are ignored; DEVICE RESET is not.
    host.out(4, 12);
    host.out(5, 0);
    host.command(0xA0);
    host.wait_for(0x88, 0x08, 20000);
    for (int k = 0; k < 6; ++k) pc.outw(0x1F0, static_cast<std::uint16_t>(kStopUnit[2 * k] | kStopUnit[2 * k + 1] << 8));
    host.command(0xEC);
    EXPECT_EQ(host.alt_status(), 0x80);
    pc.delay_ms(10);
    EXPECT_EQ(host.alt_status(), 0x80);
    host.command(0x08);
    pc.delay_ms(3);
    EXPECT_EQ(host.status(), 0x00);
    EXPECT_EQ(host.in(5), 0xEB);

    int before = host.interrupts();
    host.command(0xEC);  // not a command this drive knows
    EXPECT_EQ(host.status(), 0x41);
    EXPECT_EQ(host.in(1), 0x04);
    EXPECT_EQ(host.interrupts(), before + 1);
}

}  // namespace

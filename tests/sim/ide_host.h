// A minimal host for the device tests: register access on one IDE channel of
// a simulated PC, bounded waits, a PACKET command run to its end, and the
// flash byte window steps, all through port I/O.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/atapi_drive.h"
#include "sim/devices.h"
#include "sim/machine.h"

namespace idehost {

constexpr std::uint16_t kChannel1 = 0x1F0;
constexpr std::uint16_t kChannel2 = 0x170;

// Interrupts delivered on IRQ 14 and 15 since the last reset_interrupts().
inline int irq14 = 0;
inline int irq15 = 0;
inline void count_irq14() {
    ++irq14;
    sim::Machine::active()->outb(0xA0, 0x20);
    sim::Machine::active()->outb(0x20, 0x20);
}
inline void count_irq15() {
    ++irq15;
    sim::Machine::active()->outb(0xA0, 0x20);
    sim::Machine::active()->outb(0x20, 0x20);
}

struct Host {
    explicit Host(sim::Machine& machine, std::uint16_t channel_base = kChannel1) : pc(machine), base(channel_base) {
        irq14 = irq15 = 0;
        pc.set_vector(0x76, count_irq14);
        pc.set_vector(0x77, count_irq15);
        pc.outb(0xA1, 0x3F);  // both disk lines open
    }

    sim::Machine& pc;
    std::uint16_t base;

    std::uint8_t in(int reg) { return pc.inb(static_cast<std::uint16_t>(base + reg)); }
    void out(int reg, std::uint8_t value) { pc.outb(static_cast<std::uint16_t>(base + reg), value); }
    std::uint8_t status() { return in(7); }
    std::uint8_t alt_status() { return pc.inb(static_cast<std::uint16_t>(base + 0x206)); }
    void select(int slave) { out(6, slave ? 0xB0 : 0xA0); }
    void command(std::uint8_t value) { out(7, value); }

    // Polls the alternate status (no side effect) until `mask` bits equal
    // `want`; false when that has not happened within `limit_us`.
    bool wait_for(std::uint8_t mask, std::uint8_t want, std::uint64_t limit_us) {
        std::uint64_t until = pc.clock().now() + limit_us * sim::kNsPerUs;
        while (pc.clock().now() < until)
            if ((alt_status() & mask) == want) return true;
        return false;
    }
    bool wait_not_busy(std::uint64_t limit_us) { return wait_for(0x80, 0x00, limit_us); }
    int interrupts() const { return base == kChannel1 ? irq14 : irq15; }
};

// What a PACKET command brought back, block by block.
struct PacketRun {
    bool packet_taken = false;
    int packet_interrupts = 0;          // interrupts before the packet was written
    std::vector<std::size_t> blocks;    // byte counts announced
    std::vector<std::uint8_t> data;     // bytes read (n/2 words per block)
    std::uint8_t final_status = 0;
    std::uint8_t final_reason = 0;
    std::uint8_t error = 0;
    int interrupts = 0;                 // delivered to the PC during the whole command
};

// Runs one PACKET command to the selected drive the way the updater's engine
// does: byte-count limit in the cylinder registers, the packet once DRQ shows,
// then each block as n/2 words, then the status phase.
inline PacketRun run_packet(Host& host, const std::uint8_t (&packet)[12], std::uint16_t limit) {
    PacketRun run;
    int before = host.interrupts();
    host.out(4, static_cast<std::uint8_t>(limit));
    host.out(5, static_cast<std::uint8_t>(limit >> 8));
    host.command(0xA0);
    if (!host.wait_for(0x88, 0x08, 20000)) return run;
    run.packet_interrupts = host.interrupts() - before;
    host.status();  // seen DRQ: this read acknowledges a packet-phase interrupt
    if (host.in(2) != 0x01) return run;
    for (int k = 0; k < 6; ++k)
        host.pc.outw(host.base, static_cast<std::uint16_t>(packet[2 * k] | packet[2 * k + 1] << 8));
    run.packet_taken = true;
    for (int guard = 0; guard < 1000; ++guard) {
        // The drive is busy, then offers a block (DRQ) or ends (DRQ clear).
        if (!host.wait_not_busy(5'000'000)) return run;
        std::uint8_t status = host.status();
        if (!(status & 0x08)) {
            run.final_status = status;
            run.final_reason = host.in(2);
            run.error = host.in(1);
            break;
        }
        std::size_t n = static_cast<std::size_t>(host.in(5) << 8 | host.in(4));
        run.blocks.push_back(n);
        for (std::size_t w = 0; w < n / 2; ++w) {
            std::uint16_t word = host.pc.inw(host.base);
            run.data.push_back(static_cast<std::uint8_t>(word));
            run.data.push_back(static_cast<std::uint8_t>(word >> 8));
        }
    }
    run.interrupts = host.interrupts() - before;
    return run;
}

// --- The flash byte window -----------------------------------------------------

inline bool ready(Host& host) {
    for (int i = 0; i < 100; ++i)
        if (host.status() == 0x70) return true;
    return false;
}

inline std::uint8_t a16(std::uint32_t address) { return static_cast<std::uint8_t>(address >> 16 & 1 ? 0x80 : 0x00); }

inline bool address_phase(Host& host, std::uint32_t address) {
    host.out(1, static_cast<std::uint8_t>(address >> 17 & 3));
    host.out(2, static_cast<std::uint8_t>(0x15 | a16(address)));
    host.out(5, static_cast<std::uint8_t>(address >> 8));
    host.out(4, static_cast<std::uint8_t>(address));
    return ready(host);
}

inline std::uint8_t read_strobe(Host& host, std::uint32_t address) {
    host.out(2, static_cast<std::uint8_t>(0x20 | a16(address)));
    host.out(2, static_cast<std::uint8_t>(0x08 | a16(address)));
    return host.in(3);
}

inline void write_strobe(Host& host, std::uint32_t address, std::uint8_t data) {
    host.out(3, data);
    for (int code : {0x20, 0x40, 0x42, 0x01}) host.out(2, static_cast<std::uint8_t>(code | a16(address)));
}

inline std::uint8_t flash_read(Host& host, std::uint32_t address) {
    address_phase(host, address);
    return read_strobe(host, address);
}

inline void flash_write(Host& host, std::uint32_t address, std::uint8_t data) {
    address_phase(host, address);
    write_strobe(host, address, data);
}

// A JEDEC command: the two unlock cycles, then `command` at 0x5555.
inline void flash_command(Host& host, std::uint8_t command) {
    flash_write(host, 0x5555, 0xAA);
    flash_write(host, 0x2AAA, 0x55);
    flash_write(host, 0x5555, command);
}

inline bool enter_upgrade_mode(Host& host) {
    host.out(3, 0x2A);
    host.command(0x80);
    return host.wait_not_busy(1'000'000) && host.status() == 0x70;
}

inline void leave_upgrade_mode(Host& host) {
    host.out(2, 0x88);
    host.out(1, 0x03);
    host.command(0x81);
}

}  // namespace idehost

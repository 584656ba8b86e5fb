// What a simulated PC is made of: the content of a machine file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

enum class DriveType { Cdrw, Cdrom, Disk };

// How a packet device asks for the command packet after PACKET, as it
// declares in IDENTIFY PACKET DEVICE word 0, bits 5-6: DRQ within 3 ms, within
// 10 ms together with an interrupt, or within 50 us.
enum class PacketDrq { Microprocessor, Interrupt, Accelerated };

// The longest the type allows from the PACKET command to DRQ, in microseconds:
// a drive's latency unless its machine file says otherwise.
constexpr std::uint32_t packet_drq_limit_us(PacketDrq type) {
    switch (type) {
    case PacketDrq::Microprocessor: return 3000;
    case PacketDrq::Interrupt: return 10000;
    case PacketDrq::Accelerated: return 50;
    }
    return 3000;
}

// Faults count down as they fire: a count of 2 fails the first two times.
// Each has its row in sim/machine_fields.h, which the machine file, the
// drives and the QEMU notes go by.
struct DriveFaults {
    int erase_fail = 0;               // erases that end with their area reading 0x00
    int bad_write = 0;                // write sectors programmed with one byte wrong
    int stuck_busy = 0;               // program operations that never finish (until reset)
    int flaky_read = 0;               // flash reads answered with one bit wrong (the byte stays right)
    bool window_never_ready = false;  // upgrade mode never shows ready status 0x70
    bool ignore_leave = false;        // the leave command is ignored
    bool oversize_block = false;      // replies come in one block, whatever the byte-count limit
    std::uint32_t from_kb = 0;        // the counted faults fire only at flash addresses from this KB on
};

struct DriveConfig {
    int position = 0;  // 0 ch1 master, 1 ch1 slave, 2 ch2 master, 3 ch2 slave
    DriveType type = DriveType::Cdrw;
    std::string vendor;    // INQUIRY vendor, at most 8 characters
    std::string product;   // INQUIRY product, at most 16
    std::string revision;  // INQUIRY revision, at most 4
    int inquiry_length = 36;  // bytes sent for INQUIRY
    PacketDrq packet_drq = PacketDrq::Microprocessor;
    std::optional<std::uint32_t> packet_latency_us;  // PACKET to DRQ; unset: the type's limit
    std::uint32_t inquiry_delay_us = 500;            // command packet to the INQUIRY data
    bool irq_wired = true;    // false: the interrupt never reaches the PC
    // After a command write or the last word of a block, the drive still
    // shows the phase before for this long (ATA allows 400 ns): Status and
    // Alternate Status as they were and, as it is not busy yet, the other
    // registers as it holds them.
    std::uint32_t status_settle_ns = 400;
    int chip = -1;            // cdrw: row of the chip catalogue
    std::vector<std::uint32_t> sectors_kb;  // optional real sector layout from address 0
    bool sectors_kb_mismatch = false;       // sectors_kb unlike the chip's own layout on purpose: no warning
    std::optional<std::vector<std::uint8_t>> flash;  // initial flash contents, chip-sized
    std::string flash_file;  // the file `flash` was read from, which no output may replace
    DriveFaults faults;
};

struct MachineConfig {
    std::uint64_t port_cycle_ns = 1000;  // virtual time of one port access
    std::vector<DriveConfig> drives;
};

// The built-in demo PC: a hard disk at 0, a fitting CD-RW drive with an
// SST39SF020 at 1, a DVD-ROM drive whose revision does not fit at 2, and a
// second fitting CD-RW drive, revision in lower case, with a W29C020 at 3.
MachineConfig demo_machine();

}  // namespace sim

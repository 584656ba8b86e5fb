// A stand-in for the CPU's port instructions: two IDE channels whose drives
// answer the way QEMU's emulated ones do (a packet device shows DRQ for the
// packet and for each data block at once, without a busy state, unless told
// to be busy for some reads). Every access is logged.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "realpc/port_bus.h"

namespace fake {

// What a test sets up for one position. The bus only reads it; the registers and the progress of a
// transfer are kept in the Unit that points to it.
struct Drive {
    // Phantom: an absent master beside a slave as QEMU shows it, status 0x41
    // and every command aborted.
    enum Kind { None, Atapi, Disk, Phantom } kind = None;
    // The three texts are copied unpadded and unchecked to offsets 8, 16 and 32 of the INQUIRY
    // reply, so they must fit fields of 8, 16 and 4 bytes. A shorter text leaves zero bytes behind
    // it.
    std::string vendor = "QEMU    ";
    std::string product = "QEMU DVD-ROM    ";
    std::string revision = "Y.1W";
    int reply_length = 36;  // bytes sent for INQUIRY (up to the allocation length)
    int block_limit = 0;    // the drive's own largest data block; 0: the host's byte-count limit
    int busy_reads = 0;     // status reads that show BSY before each data block and the end
};

inline Drive atapi(std::string revision = "Y.1W") {
    Drive drive;
    drive.kind = Drive::Atapi;
    drive.revision = std::move(revision);
    return drive;
}

inline Drive disk() {
    Drive drive;
    drive.kind = Drive::Disk;
    return drive;
}

inline Drive phantom() {
    Drive drive;
    drive.kind = Drive::Phantom;
    return drive;
}

struct Access {
    std::uint16_t port;
    std::uint16_t value;
    bool write;
};

class IdeBus final : public realpc::PortBus {
public:
    // Positions 0 and 1 are master and slave of the channel at 0x1F0, 2 and 3 those of the channel
    // at 0x170. Set the kinds before the first port access, because a phantom gets its initial
    // status then.
    std::array<Drive, 4> drives;  // by position
    std::vector<Access> log;

    // A read is logged after it is done, since its value is known only then, while a write is
    // logged before it takes effect. The log keeps the order of the accesses either way.
    std::uint8_t inb(std::uint16_t port) override {
        std::uint8_t value = read(port);
        log.push_back({port, value, false});
        return value;
    }
    void outb(std::uint16_t port, std::uint8_t value) override {
        log.push_back({port, value, true});
        write(port, value);
    }
    std::uint16_t inw(std::uint16_t port) override {
        // This value stays, and is logged, when no drive is selected at a data port.
        std::uint16_t value = 0xFFFF;
        if (Unit* unit = data_unit(port)) value = unit->read_data();
        log.push_back({port, value, false});
        return value;
    }
    void outw(std::uint16_t port, std::uint16_t value) override {
        log.push_back({port, value, true});
        if (Unit* unit = data_unit(port)) unit->write_data(value);
    }

    // Counts reads and writes alike, also on ports that belong to neither channel, so a test can
    // show that a port was left alone.
    bool touched(std::uint16_t port) const {
        return std::any_of(log.begin(), log.end(), [port](const Access& a) { return a.port == port; });
    }

private:
    // The state of one drive. A0h moves it from Idle to Packet, the sixth packet word builds the
    // reply and calls next_block, and Data then lasts until the reply is used up and next_block
    // returns it to Idle.
    struct Unit {
        const Drive* drive = nullptr;
        // In the status, 0x80 is BSY, 0x40 DRDY, 0x08 DRQ and 0x01 ERR: 0x50 is ready, 0x58 ready
        // with data to move, 0x41 ready with an error. A reason of 1 asks for the packet, 2 offers
        // data to the host and 3 marks the end of the command.
        std::uint8_t status = 0x50, error = 0, reason = 1, count_low = 0, count_high = 0;
        // Kept apart from count_low and count_high, though the ports are the same: the host writes
        // its limit and reads back the size of the current block.
        std::uint8_t limit_low = 0, limit_high = 0;  // written by the host
        enum { Idle, Packet, Data } phase = Idle;
        int packet_words = 0;
        std::array<std::uint8_t, 12> packet{};
        std::vector<std::uint8_t> reply;
        std::size_t sent = 0;
        int block_left = 0;
        int busy = 0;

        void command(std::uint8_t code) {
            if (drive->kind == Drive::Atapi && code == 0x08) {  // signature, no interrupt
                status = 0x00;
                error = 0x01;
                reason = 1;
                count_low = 0x14;
                count_high = 0xEB;
                phase = Idle;
            } else if (drive->kind == Drive::Disk && code == 0xEC) {  // IDENTIFY DEVICE: 512 bytes
                reply.assign(512, 0);
                sent = 0;
                // The whole sector is one block that bypasses next_block, so neither the host's
                // limit nor busy_reads applies before it. After 256 words next_block ends the
                // command.
                block_left = 512;
                status = 0x58;
                phase = Data;
            } else if (drive->kind == Drive::Atapi && code == 0xA0) {
                status = 0x58;
                reason = 1;
                phase = Packet;
                // Starting again at zero discards a packet that was left half sent.
                packet_words = 0;
            } else {  // anything else is aborted, as QEMU does
                status = 0x41;
                error = 0x04;
                phase = Idle;
            }
        }
        void write_data(std::uint16_t value) {
            if (phase != Packet) return;
            // The low byte comes first: the word 0x0012 puts 0x12 in packet[0] and 0 in packet[1].
            packet[static_cast<std::size_t>(packet_words * 2)] = static_cast<std::uint8_t>(value);
            packet[static_cast<std::size_t>(packet_words * 2 + 1)] = static_cast<std::uint8_t>(value >> 8);
            if (++packet_words < 6) return;
            // A packet command other than 0x12 keeps this empty reply, so next_block completes it
            // at once, without data or error.
            reply.clear();
            sent = 0;
            if (packet[0] == 0x12) {
                // At least 36 bytes are built so that the fixed offsets below exist even for a
                // shorter reply_length; the resize at the end does the cutting. Byte 4 is taken
                // from the size before the cut: with a reply_length of 20 it still says 31.
                reply.assign(static_cast<std::size_t>(std::max(drive->reply_length, 36)), 0);
                reply[0] = 0x05;
                reply[1] = 0x80;
                reply[4] = static_cast<std::uint8_t>(reply.size() - 5);
                std::copy(drive->vendor.begin(), drive->vendor.end(), reply.begin() + 8);
                std::copy(drive->product.begin(), drive->product.end(), reply.begin() + 16);
                std::copy(drive->revision.begin(), drive->revision.end(), reply.begin() + 32);
                reply.resize(std::min<std::size_t>({reply.size(), static_cast<std::size_t>(drive->reply_length),
                                                    static_cast<std::size_t>(packet[4])}));
            }
            next_block();
        }
        // Offers the next part of the reply or ends the command. The busy count is set first, so
        // it applies to the end as well as to each block.
        void next_block() {
            busy = drive->busy_reads;
            if (sent >= reply.size()) {
                phase = Idle;
                status = 0x50;
                reason = 3;
                return;
            }
            int limit = limit_high << 8 | limit_low;
            if (drive->block_limit > 0) limit = std::min(limit, drive->block_limit);
            // With a host limit of 16, a reply of 36 bytes goes out as 16, 16 and 4. A block_limit
            // of 10 makes that 10, 10, 10 and 6.
            block_left = std::min(limit, static_cast<int>(reply.size() - sent));
            count_low = static_cast<std::uint8_t>(block_left);
            count_high = static_cast<std::uint8_t>(block_left >> 8);
            status = 0x58;
            reason = 2;
            phase = Data;
        }
        std::uint16_t read_data() {
            if (phase != Data) return 0xFFFF;
            // During Data, sent stays below the reply's size, so the first byte exists. The last
            // word of a reply of odd length gets zero as its high byte.
            std::uint16_t word = static_cast<std::uint16_t>(reply[sent] | (sent + 1 < reply.size() ? reply[sent + 1] : 0) << 8);
            sent += 2;
            block_left -= 2;
            if (block_left <= 0) next_block();
            return word;
        }
        std::uint8_t read_status() {
            // Each status read uses up one busy answer, through the alternate status port too.
            // Data words do not wait for it.
            if (busy > 0) {
                --busy;
                return 0x80;
            }
            return status;
        }
    };

    struct Channel {
        std::array<Unit, 2> units;
        int selected = 0;
    };

    bool wired_ = false;
    std::array<Channel, 2> channels_;

    // Done at the first access and not in a constructor, because the test fills in drives after
    // the bus exists. The units keep pointers into drives, so later changes to a reply's texts or
    // lengths still show.
    void wire() {
        if (wired_) return;
        for (int p = 0; p < 4; ++p) {
            Unit& unit = channels_[static_cast<std::size_t>(p / 2)].units[static_cast<std::size_t>(p % 2)];
            unit.drive = &drives[static_cast<std::size_t>(p)];
            if (unit.drive->kind == Drive::Phantom) unit.status = 0x41;
        }
        wired_ = true;
    }
    Channel* channel_of(std::uint16_t port) {
        // Every port access that reaches a unit looks up its channel here first, so no unit is
        // used before its drive pointer is set.
        wire();
        if ((port & 0xFFF8) == 0x1F0 || port == 0x3F6) return &channels_[0];
        if ((port & 0xFFF8) == 0x170 || port == 0x376) return &channels_[1];
        return nullptr;
    }
    bool empty(const Channel& channel) const {
        return channel.units[0].drive->kind == Drive::None && channel.units[1].drive->kind == Drive::None;
    }
    Unit* data_unit(std::uint16_t port) {
        Channel* channel = channel_of(port);
        // Only 0x1F0 and 0x170 pass: the other registers have a nonzero offset.
        if (!channel || (port & 7) != 0 || (port & 0x200)) return nullptr;
        Unit& unit = channel->units[static_cast<std::size_t>(channel->selected)];
        return unit.drive->kind == Drive::None ? nullptr : &unit;
    }

    std::uint8_t read(std::uint16_t port) {
        Channel* channel = channel_of(port);
        // A channel without drives reads as all ones, like a bus that nobody drives.
        if (!channel || empty(*channel)) return 0xFF;
        Unit& unit = channel->units[static_cast<std::size_t>(channel->selected)];
        if (unit.drive->kind == Drive::None) return 0x00;  // the sibling answers for an absent unit
        // Must come before the switch: 0x3F6 & 7 is 6, which would fall to the default and read as
        // 0.
        if (port == 0x3F6 || port == 0x376) return unit.read_status();
        switch (port & 7) {
        case 1: return unit.error;
        case 2: return unit.reason;
        case 4: return unit.count_low;
        case 5: return unit.count_high;
        case 7: return unit.read_status();
        default: return 0x00;
        }
    }

    void write(std::uint16_t port, std::uint8_t value) {
        Channel* channel = channel_of(port);
        // Writes to the control ports are logged but change nothing, so a software reset has no
        // effect here.
        if (!channel || port == 0x3F6 || port == 0x376) return;
        switch (port & 7) {
        case 4:
            // Both units take the limit, as both drives of a channel see register writes. The host
            // may thus write it before or after it selects a drive.
            for (Unit& unit : channel->units) unit.limit_low = value;
            return;
        case 5:
            for (Unit& unit : channel->units) unit.limit_high = value;
            return;
        // Bit 4 selects the drive: 0xA0 gives the master, 0xB0 the slave.
        case 6: channel->selected = value & 0x10 ? 1 : 0; return;
        case 7: {
            Unit& unit = channel->units[static_cast<std::size_t>(channel->selected)];
            // A command to an absent unit is dropped, and its status goes on reading as 0 or 0xFF.
            if (unit.drive->kind != Drive::None) unit.command(value);
            return;
        }
        default: return;
        }
    }
};

}  // namespace fake

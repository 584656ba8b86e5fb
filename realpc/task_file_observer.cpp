/*
 * Turns the program's port accesses into per-channel protocol events. Command and device-control
 * writes set a channel's phase, the packet's last word opens the data phase, and reads there
 * gather byte count and words until the block is complete. A completed block leaves the phase at
 * DataIn, so the caller must follow with new_block() or command_ended().
 */
#include "realpc/task_file_observer.h"

#include "platform/ata.h"

namespace realpc {

namespace {

using cdrw::kCmdDeviceReset;
using cdrw::kCmdPacket;
using cdrw::kRegCommand;
using cdrw::kRegCylinderHigh;
using cdrw::kRegCylinderLow;
using cdrw::kRegDriveHead;
using cdrw::kSignatureHigh;
using cdrw::kSignatureLow;
constexpr int kPacketWords = 6;
constexpr BYTE kDeviceControlNien = 0x02;
constexpr BYTE kDeviceControlSrst = 0x04;
constexpr BYTE kDriveHeadUnit = 0x10;

}  // namespace

TaskFileObserver::TaskFileObserver() : channels_{Channel{0x1F0, 0x3F6}, Channel{0x170, 0x376}} {}

int TaskFileObserver::channel_of(WORD port) const {
    for (int index = 0; index < 2; ++index) {
        const Channel& at = channel(index);
        // Dropping the low three bits matches all eight command-block ports: 0x1F7 becomes 0x1F0.
        // The alternate port lies outside that block and is compared whole.
        if ((port & 0xFFF8) == at.base || port == at.alternate) return index;
    }
    return -1;
}

int TaskFileObserver::data_channel(WORD port) const {
    for (int index = 0; index < 2; ++index)
        if (port == channel(index).base) return index;
    return -1;
}

TaskFileObserver::Observed TaskFileObserver::wrote(WORD port, BYTE value) {
    const int index = channel_of(port);
    if (index < 0) return {};
    Channel& at = channel(index);
    if (port == at.alternate) {  // device control
        at.interrupts_enabled = !(value & kDeviceControlNien);
        if (value & kDeviceControlSrst) at.phase = Phase::Idle;
        return {Event::None, index};
    }
    switch (port - at.base) {
    case kRegDriveHead:  // another unit may answer from now on
        at.unit = value & kDriveHeadUnit ? 1 : 0;
        // Even selecting the same unit again ends the tracking of a command under way.
        at.phase = Phase::Idle;
        return {Event::None, index};
    case kRegCommand:
        // Counting restarts here, so a packet broken off halfway cannot make the next one seem
        // complete too early.
        at.packet_words = 0;
        at.signature_high = false;
        if (value == kCmdPacket) {
            at.phase = Phase::PacketOut;
        } else if (value == kCmdDeviceReset) {
            at.phase = Phase::Idle;
        } else {
            at.phase = Phase::Command;
            return {Event::CommandOut, index};
        }
        return {Event::None, index};
    default:
        return {Event::None, index};
    }
}

TaskFileObserver::Observed TaskFileObserver::read(WORD port, BYTE value) {
    const int index = channel_of(port);
    if (index < 0) return {};
    Channel& at = channel(index);
    if (port == at.alternate) return {Event::None, index};
    const int reg = port - at.base;
    if (at.phase == Phase::DataIn) {
        // The program reads a block's byte count before the block, the
        // high half first; each pair it reads is one count.
        if (reg == kRegCylinderLow) {
            at.count_low = value;
            at.low_seen = true;
        } else if (reg == kRegCylinderHigh) {
            at.count_high = value;
            at.high_seen = true;
        } else {
            return {Event::None, index};
        }
        if (!at.low_seen || !at.high_seen) return {Event::None, index};
        // High 0x08 and low 0x00 give 2048 bytes. Clearing both flags afterwards makes the next
        // count wait for a fresh pair.
        at.block_bytes = at.count_high << 8 | at.count_low;
        at.low_seen = at.high_seen = false;
        return {Event::ByteCount, index};
    }
    // The signature a packet device shows after a reset, as the discovery
    // reads it: Cylinder High, then Cylinder Low.
    if (reg == kRegCylinderHigh) {
        // Each Cylinder High read outside a data phase sets or clears the flag; reads of other
        // registers in between leave it alone.
        at.signature_high = value == kSignatureHigh;
    } else if (reg == kRegCylinderLow && at.signature_high && value == kSignatureLow) {
        return {Event::Signature, index};
    }
    return {Event::None, index};
}

TaskFileObserver::Observed TaskFileObserver::wrote_data_word(WORD port) {
    const int index = data_channel(port);
    if (index < 0) return {};
    Channel& at = channel(index);
    // Words count only while a packet is going out: the first five return here, the sixth falls
    // through to the data phase.
    if (at.phase != Phase::PacketOut || ++at.packet_words < kPacketWords) return {Event::None, index};
    at.phase = Phase::DataIn;
    new_block(index);
    return {Event::PacketSent, index};
}

TaskFileObserver::Observed TaskFileObserver::read_data_word(WORD port) {
    const int index = data_channel(port);
    if (index < 0) return {};
    Channel& at = channel(index);
    if (at.phase != Phase::DataIn) return {Event::None, index};
    ++at.block_words;
    // Until the count is known (-1) no word can complete the block. An odd count rounds up: with 5
    // bytes, the third word does it.
    if (at.block_bytes >= 0 && at.block_words * 2 >= at.block_bytes) return {Event::BlockTaken, index};
    return {Event::DataWord, index};
}

void TaskFileObserver::new_block(int index) {
    Channel& at = channel(index);
    at.block_words = 0;
    // A count left from the block before would end this one too early.
    at.block_bytes = -1;
    at.low_seen = at.high_seen = false;
}

}  // namespace realpc

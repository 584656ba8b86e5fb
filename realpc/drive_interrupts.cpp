#include "realpc/drive_interrupts.h"

#include "platform/ata.h"

namespace realpc {

namespace {

using cdrw::kCmdDeviceReset;
using cdrw::kCmdPacket;
using cdrw::kStatusBsy;
using cdrw::kStatusDrq;
constexpr int kPacketWords = 6;
constexpr BYTE kDeviceControlNien = 0x02;
constexpr BYTE kDeviceControlSrst = 0x04;

}  // namespace

DriveInterrupts::DriveInterrupts(PortBus& ports, pckit::InterruptControllers& pics)
    : ports_(ports), pics_(pics), channels_{Channel{0x1F0, 0x3F6, 14}, Channel{0x170, 0x376, 15}} {}

DriveInterrupts::Channel* DriveInterrupts::channel_of(WORD port) {
    for (Channel& channel : channels_)
        if ((port & 0xFFF8) == channel.base || port == channel.alternate) return &channel;
    return nullptr;
}

void DriveInterrupts::wrote(WORD port, BYTE value) {
    Channel* channel = channel_of(port);
    if (!channel) return;
    if (port == channel->alternate) {  // device control
        channel->interrupts_enabled = !(value & kDeviceControlNien);
        if (value & kDeviceControlSrst) channel->phase = Phase::Idle;
        return;
    }
    switch (port - channel->base) {
    case 6:  // another drive answers from now on
        channel->phase = Phase::Idle;
        return;
    case 7:
        channel->packet_words = 0;
        if (value == kCmdPacket) {
            channel->phase = Phase::PacketOut;
        } else if (value == kCmdDeviceReset) {
            channel->phase = Phase::Idle;
        } else {
            channel->phase = Phase::Command;
            settle(*channel);
        }
        return;
    default:
        return;
    }
}

void DriveInterrupts::read(WORD port, BYTE value) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::Reply || port == channel->alternate) return;
    // The program reads a block's byte count before the block.
    if (port - channel->base == 4) {
        channel->count_low = value;
        channel->low_seen = true;
    } else if (port - channel->base == 5) {
        channel->count_high = value;
        channel->high_seen = true;
    }
    if (channel->low_seen && channel->high_seen)
        channel->block_bytes = channel->count_high << 8 | channel->count_low;
}

void DriveInterrupts::read_data_word(WORD port) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::Reply) return;
    ++channel->block_words;
    // A drive may put up the next block at once, without a busy state in
    // between: once the whole block is taken, the next DRQ is a new event.
    if (channel->block_bytes >= 0 && channel->block_words * 2 >= channel->block_bytes) channel->announced = false;
}

void DriveInterrupts::wrote_data_word(WORD port) {
    Channel* channel = channel_of(port);
    if (!channel || channel->phase != Phase::PacketOut) return;
    if (++channel->packet_words < kPacketWords) return;
    settle(*channel);
    channel->phase = Phase::Reply;
    channel->announced = false;
    new_block(*channel);
}

void DriveInterrupts::new_block(Channel& channel) {
    channel.block_words = 0;
    channel.block_bytes = -1;
    channel.low_seen = channel.high_seen = false;
}

// Status is not valid for 400 ns after a command or a packet; four reads of
// Alternate Status give the drive that time.
void DriveInterrupts::settle(Channel& channel) {
    for (int i = 0; i < 4; ++i) ports_.inb(channel.alternate);
}

void DriveInterrupts::raise(const Channel& channel) {
    if (channel.interrupts_enabled) pics_.pulse_irq(channel.irq);
}

void DriveInterrupts::poll() {
    for (Channel& channel : channels_) {
        if (channel.phase != Phase::Reply && channel.phase != Phase::Command) continue;
        BYTE status = ports_.inb(channel.alternate);
        if (status & kStatusBsy) {
            channel.announced = false;
            continue;
        }
        if (channel.phase == Phase::Command) {
            channel.phase = Phase::Idle;
            raise(channel);
            continue;
        }
        if (status & kStatusDrq) {
            if (channel.announced) continue;
            channel.announced = true;
            new_block(channel);
        } else {
            channel.phase = Phase::Idle;  // the command has ended
        }
        raise(channel);
    }
}

}  // namespace realpc

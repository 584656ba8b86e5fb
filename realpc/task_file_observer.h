// The program's task-file protocol as its port accesses show it, with no
// port of its own touched: per channel the selected unit, the command under
// way (a PACKET command's packet going out, then its data phase), each data
// block's byte count and words as the program takes them, and the
// packet-device signature read after a reset. The real PC's bus taps build
// on it: the drives' interrupts (drive_interrupts.h) and the recording of a
// discovery (app/discovery_recorder.h).
#pragma once

#include <array>

#include "platform/types.h"

namespace realpc {

using cdrw::BYTE;
using cdrw::WORD;

class TaskFileObserver {
public:
    // Command: a command other than PACKET and DEVICE RESET; PacketOut: the
    // packet being written; DataIn: a packet command's data blocks and end.
    enum class Phase { Idle, Command, PacketOut, DataIn };

    // What an access did, for a tap to act on.
    enum class Event {
        None,
        CommandOut,  // a Command went out
        PacketSent,  // the last word of the packet: the data phase begins, with a block
        ByteCount,   // both halves of a block's byte count have been read: block_bytes
        DataWord,    // a word of a data block was read ...
        BlockTaken,  // ... and this one completes the block
        Signature,   // the packet-device signature was read outside a data phase
    };
    struct Observed {
        Event event = Event::None;
        int channel = -1;  // 0 or 1
    };

    struct Channel {
        Channel(WORD command_block, WORD alternate_status) : base(command_block), alternate(alternate_status) {}

        WORD base;
        WORD alternate;
        int unit = 0;  // selected by Drive/Head: 0 master, 1 slave
        Phase phase = Phase::Idle;
        int packet_words = 0;
        int block_words = 0;   // data words the program has read of this block
        int block_bytes = -1;  // the block's byte count, once the program has read it
        bool interrupts_enabled = true;  // nIEN clear

    private:
        friend class TaskFileObserver;
        BYTE count_low = 0, count_high = 0;
        bool low_seen = false, high_seen = false;
        bool signature_high = false;  // Cylinder High read 0xEB; Cylinder Low 0x14 next completes it
    };

    // The program's two channels, at the ports it addresses them by.
    TaskFileObserver();

    // 0 or 1 for a port of a channel's command block or its Alternate
    // Status / Device Control, -1 for any other.
    int channel_of(WORD port) const;
    Channel& channel(int index) { return channels_[static_cast<std::size_t>(index)]; }
    const Channel& channel(int index) const { return channels_[static_cast<std::size_t>(index)]; }
    // 0 to 3, the position the channel's selected unit is at.
    int position(int index) const { return index * 2 + channel(index).unit; }

    // Each port access of the program, with the byte written or read.
    Observed wrote(WORD port, BYTE value);
    Observed read(WORD port, BYTE value);
    Observed wrote_data_word(WORD port);
    Observed read_data_word(WORD port);

    // A tap that sees the drive put up a data block or end the command.
    void new_block(int index);
    void command_ended(int index) { channel(index).phase = Phase::Idle; }

private:
    int data_channel(WORD port) const;  // the channel whose Data register `port` is, or -1

    std::array<Channel, 2> channels_;
};

}  // namespace realpc

// The drives' interrupts on a real PC whose interrupt controllers belong to
// the kernel. A drive's interrupt is seen in its Alternate Status, polled
// between the program's port accesses (a read without side effect), and
// raised on the channel's line when the drive would raise INTRQ: a data
// block ready, or the command ended, once per event. The packet request
// raises nothing, so drives that interrupt for it and drives that do not are
// served alike; DEVICE RESET raises nothing either, as on a packet device.
#pragma once

#include <array>

#include "pckit/interrupt_controllers.h"
#include "realpc/port_bus.h"

namespace realpc {

class DriveInterrupts {
public:
    DriveInterrupts(PortBus& ports, pckit::InterruptControllers& pics);

    // What the program did on an IDE port, passed on to the hardware.
    void wrote(WORD port, BYTE value);
    void read(WORD port, BYTE value);
    void read_data_word(WORD port);
    void wrote_data_word(WORD port);

    // Looks at each drive that owes an interrupt and raises it when due.
    void poll();

private:
    // What a channel's drive is doing, as far as its interrupt goes:
    // Command, a command other than PACKET that ends with an interrupt;
    // PacketOut, the packet being written; Reply, a packet command's data
    // blocks and end.
    enum class Phase { Idle, Command, PacketOut, Reply };
    struct Channel {
        WORD base;
        WORD alternate;
        int irq;
        Phase phase = Phase::Idle;
        int packet_words = 0;
        bool announced = false;  // the present ready state has had its interrupt
        int block_words = 0;     // data words the program has read of this block
        int block_bytes = -1;    // the block's byte count, once the program has read it
        BYTE count_low = 0, count_high = 0;
        bool low_seen = false, high_seen = false;
        bool interrupts_enabled = true;  // nIEN clear
    };

    Channel* channel_of(WORD port);
    void new_block(Channel& channel);
    void settle(Channel& channel);
    void raise(const Channel& channel);

    PortBus& ports_;
    pckit::InterruptControllers& pics_;
    std::array<Channel, 2> channels_;
};

}  // namespace realpc

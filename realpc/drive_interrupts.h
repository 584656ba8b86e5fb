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
#include "realpc/task_file_observer.h"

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
    void settle(int channel);
    void raise(int channel);

    PortBus& ports_;
    pckit::InterruptControllers& pics_;
    TaskFileObserver task_files_;
    std::array<bool, 2> announced_{};  // the present ready state has had its interrupt
};

}  // namespace realpc

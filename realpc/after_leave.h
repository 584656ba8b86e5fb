// What a drive shows once the leave command has taken it out of upgrade
// mode: its loader hands over to the normal firmware, which comes up busy
// and then shows the ATAPI signature (0x14 in Cylinder Low, 0xEB in
// Cylinder High) as after a reset. A drive that ignored the leave keeps the
// upgrade-mode ready status 0x70. Only Drive/Head is written, as every wait
// of the upgrade mode does; the rest is reads.
#pragma once

#include <chrono>
#include <string>

#include "realpc/port_bus.h"

namespace realpc {

struct AfterLeave {
    enum class Seen {
        AtapiDrive,   // not busy, the ATAPI signature in the cylinder registers
        UpgradeMode,  // the upgrade-mode ready status, for as long as `settle`
        Busy,         // still busy when the time ran out
        Other,        // not busy, but no signature
    };
    Seen seen = Seen::Other;
    BYTE status = 0;  // Alternate Status, as last read
    BYTE cylinder_low = 0;
    BYTE cylinder_high = 0;
};

// Watches the drive at `position` (0 to 3, on the program's ports) for at
// most `limit`. A status of 0x70 counts as upgrade mode once it has lasted
// `settle`: a drive that obeyed may show it a moment before it turns busy.
AfterLeave look_after_leave(PortBus& bus, int position, std::chrono::milliseconds limit,
                            std::chrono::milliseconds settle);

// "the drive at position 1 (ch1 slave) answers as an ATAPI drive again ..."
std::string after_leave_text(int position, const AfterLeave& seen);

}  // namespace realpc

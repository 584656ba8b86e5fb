// cdrwupd --hardware: the updater on the PC it runs on, through the IDE
// ports of the two legacy channels.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "realpc/after_leave.h"
#include "realpc/channel_map.h"
#include "realpc/ide_controllers.h"
#include "platform/pc.h"
#include "realpc/port_bus.h"

namespace app {

struct HardwareRun {
    int argc = 1;             // the program's command line, its name included
    std::string record_path;  // --record FILE: discover the drives, write them there as a machine file, stop
    bool screen = false;      // --screen: print the final 80x25 screen when the run ends
    std::optional<std::string> backup_path;  // --backup FILE: read the chosen drive's flash into FILE instead of writing it
    std::string report_path;  // --report FILE: a JSON report of the run
    realpc::ChannelMap channels;      // where the program's two channels are on this PC
    bool list_controllers = false;  // list the disk controllers (from sysfs) and stop
    bool backup_force = false;      // --force: the backup may replace an existing FILE
    std::string image_path;         // --image FILE, an input no output may replace
};

// Refuses with status 2 and one line on standard error when the real PC
// cannot be used (not Linux/x86, no port I/O, a kernel driver on the ports);
// otherwise the program's exit status, or the discovery's after a recording.
int run_on_hardware(const HardwareRun& run);

// What the host says when the discovery found no drive: the channels it
// looked at, and the controllers seen with the option that reaches each.
std::string no_drive_note(const realpc::ChannelMap& channels, const std::vector<realpc::DiskController>& controllers);

// After the run: what each drive the run put into upgrade mode shows now
// (the leave has been sent to it), looked at on `bus`; empty where none.
using AfterLeaves = std::array<std::optional<realpc::AfterLeave>, 4>;
AfterLeaves look_after_leaves(realpc::PortBus& bus, const std::array<bool, 4>& entered);

// The program's discovery alone, as a drive choice starts it: it ends at the
// inventory, so it never reaches upgrade mode or the flash. Returns the
// exit status when the program ended (no drive found), else 0.
int run_discovery(cdrw::Pc& pc);

}  // namespace app

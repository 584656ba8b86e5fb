// cdrwupd --hardware: what the host does on the PC it runs on beside the
// program (app/real_run_pc.h builds that PC): the note when no drive answered,
// the look at the drives after the leave, the discovery alone and its
// recording as a machine file.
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

#include "app/hardware.h"

#include <array>
#include <chrono>
#include <optional>

#include "driver/driver.h"
#include "driver/run.h"
#include "getver/getver.h"
#include "platform/dos.h"
#include "realpc/after_leave.h"
#include "realpc/ide_controllers.h"

namespace app {

std::string no_drive_note(const realpc::ChannelMap& channels, const std::vector<realpc::DiskController>& controllers) {
    std::string note = "cdrwupd: no drive answered on channel 1 (" + realpc::channel_ports_text(channels.channels[0]) +
                       ") or channel 2 (" + realpc::channel_ports_text(channels.channels[1]) +
                       "). This PC shows these controllers; give the --channel option of the one the drive is on:\n";
    return note + realpc::controllers_listing(controllers);
}

AfterLeaves look_after_leaves(realpc::PortBus& bus, const std::array<bool, 4>& entered) {
    // The normal firmware takes a second or two to come up; a drive that
    // still shows the ready status after one second stayed in upgrade mode.
    constexpr auto kRestartLimit = std::chrono::seconds(10);
    constexpr auto kSettle = std::chrono::seconds(1);
    AfterLeaves seen;
    for (std::size_t position = 0; position < entered.size(); ++position)
        if (entered[position]) seen[position] = realpc::look_after_leave(bus, static_cast<int>(position), kRestartLimit, kSettle);
    return seen;
}

int run_discovery(cdrw::Pc& pc) {
    cdrw::attach_pc(&pc);
    cdrw::reset_program_state();
    int status = 0;
    try {
        cdrw::getver();
        cdrw::restore_all_irq();
    } catch (const cdrw::ProgramExit& end) {  // no drive found: the program's own end
        status = end.status;
    }
    return status;
}

}  // namespace app

// The real PC's port instructions and clock, for its tests: the simulated
// PC's own devices behind them. Each port access goes to a sim::Machine's
// ports and costs its bus cycle there, and the real PC's time is the
// machine's virtual time (a look at the clock costs a cycle too, as on the
// simulated PC), so the drives keep the timing they have on the simulated
// PC and a test's waits take no real time.
//
// The machine's own interrupt controllers are masked: the real PC has its
// own, and sees the drives' interrupts only in their status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pckit/interrupt_controllers.h"
#include "realpc/port_bus.h"
#include "realpc/time_source.h"
#include "sim/machine.h"
#include "sim/machine_config.h"
#include "sim/trace.h"

namespace hwtest {

class MachinePortBus final : public realpc::PortBus, public realpc::TimeSource {
public:
    explicit MachinePortBus(sim::Machine& machine) : machine_(machine) {
        machine_.pics().write(pckit::kMasterDataPort, 0xFF);
        machine_.pics().write(pckit::kSlaveDataPort, 0xFF);
    }

    std::uint8_t inb(std::uint16_t port) override { return machine_.inb(port); }
    void outb(std::uint16_t port, std::uint8_t value) override { machine_.outb(port, value); }
    std::uint16_t inw(std::uint16_t port) override { return machine_.inw(port); }
    void outw(std::uint16_t port, std::uint16_t value) override { machine_.outw(port, value); }

    std::uint64_t microseconds() override {
        machine_.clock().cycle();
        return machine_.clock().now() / sim::kNsPerUs;
    }
    void sleep_ms(unsigned ms) override { machine_.delay_ms(ms); }

    // From now on every port access the machine takes is kept in `log`, in
    // order, and `on_access` (when set) is called with each as it is done,
    // with its index in the log.
    void keep_log() {
        machine_.set_trace([this](const sim::BusAccess& access) {
            log.push_back(access);
            if (on_access) on_access(log.size() - 1, access);
        });
    }
    void stop_log() { machine_.set_trace({}); }
    std::vector<sim::BusAccess> log;
    std::function<void(std::size_t index, const sim::BusAccess& access)> on_access;

private:
    sim::Machine& machine_;
};

// A CD-ROM drive that names itself as QEMU's does.
inline sim::DriveConfig qemu_cdrom(int position, std::string revision = "Y.1W") {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Cdrom;
    drive.vendor = "QEMU";
    drive.product = "QEMU DVD-ROM";
    drive.revision = std::move(revision);
    return drive;
}

}  // namespace hwtest

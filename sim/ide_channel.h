// One IDE channel: a shared task file with a master and a slave position.
//
// The drive/head register chooses which device answers reads. With no device
// at all the bus floats and reads 0xFF; with the selected position empty and
// the other present, the present device answers for it with 0x00.
//
// Every port access of an upgrade passes through here, so the register paths
// are defined in this header and call the simulated PC's own device classes
// directly (see IdeDevice::Model).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/ata_disk.h"
#include "sim/atapi_drive.h"
#include "sim/ide_device.h"

namespace sim {

// Runs `call` on the device as its final class where it is one of ours: the
// calls are then direct and inline; a double takes the virtual call.
template <typename Call>
decltype(auto) on_device(IdeDevice& device, Call call) {
    switch (device.model()) {
    case IdeDevice::Model::AtapiDrive: return call(static_cast<AtapiDrive&>(device));
    case IdeDevice::Model::AtaDisk: return call(static_cast<AtaDisk&>(device));
    case IdeDevice::Model::Other: break;
    }
    return call(device);
}

class IdeChannel {
public:
    IdeChannel(std::uint16_t base, std::uint16_t control, int irq) : base_(base), control_(control), irq_(irq) {}

    std::uint16_t base() const { return base_; }
    std::uint16_t control() const { return control_; }
    int irq() const { return irq_; }

    // position 0 is the master, 1 the slave.
    void attach(int position, std::unique_ptr<IdeDevice> device);
    IdeDevice* device(int position) const { return devices_[static_cast<std::size_t>(position)].get(); }
    int selected() const { return selected_; }

    // `reg` as in ide_device.h.
    std::uint8_t read(int reg) {
        if (IdeDevice* answering = devices_[static_cast<std::size_t>(selected_)].get())
            return on_device(*answering, [reg](auto& device) { return device.read_register(reg); });
        return devices_[static_cast<std::size_t>(1 - selected_)] ? 0x00 : 0xFF;
    }

    void write(int reg, std::uint8_t value) {
        // The line follows the selected device's request; a device's own
        // changes come through irq_changed(), so only a change of selection
        // or of nIEN needs a look here.
        bool line_may_change = false;
        if (reg == ide::kDriveHead) {
            int selected = (value >> 4) & 1;
            line_may_change = selected != selected_;
            selected_ = selected;
        } else if (reg == ide::kControl) {
            bool enabled = !(value & 0x02);
            line_may_change = enabled != interrupts_enabled_;
            interrupts_enabled_ = enabled;
        }
        if (reg == ide::kCommand) {
            if (IdeDevice* target = devices_[static_cast<std::size_t>(selected_)].get())
                on_device(*target, [value](auto& device) { device.write_register(ide::kCommand, value, true); });
        } else {
            for (int position = 0; position < 2; ++position)
                if (IdeDevice* target = devices_[static_cast<std::size_t>(position)].get())
                    on_device(*target, [=, this](auto& device) { device.write_register(reg, value, position == selected_); });
        }
        if (line_may_change) update_irq();
    }

    std::uint16_t read_data() {
        if (IdeDevice* answering = devices_[static_cast<std::size_t>(selected_)].get())
            return on_device(*answering, [](auto& device) { return device.read_data(); });
        return devices_[static_cast<std::size_t>(1 - selected_)] ? 0x0000 : 0xFFFF;
    }

    void write_data(std::uint16_t value) {
        if (IdeDevice* target = devices_[static_cast<std::size_t>(selected_)].get())
            on_device(*target, [value](auto& device) { device.write_data(value); });
    }

    // Called with the INTRQ level whenever it may have changed.
    void set_irq_sink(std::function<void(bool)> sink) { irq_sink_ = std::move(sink); }
    bool intrq() const;

private:
    void update_irq();

    std::uint16_t base_;
    std::uint16_t control_;
    int irq_;
    std::array<std::unique_ptr<IdeDevice>, 2> devices_;
    int selected_ = 0;
    bool interrupts_enabled_ = true;  // nIEN of device control, inverted
    bool irq_level_ = false;           // what the sink was last told
    std::function<void(bool)> irq_sink_;
};

}  // namespace sim

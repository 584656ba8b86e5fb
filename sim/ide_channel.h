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
    IdeChannel(const IdeChannel&) = delete;
    IdeChannel& operator=(const IdeChannel&) = delete;

    std::uint16_t base() const { return base_; }
    std::uint16_t control() const { return control_; }
    int irq() const { return irq_; }

    // position 0 is the master, 1 the slave.
    void attach(int position, std::unique_ptr<IdeDevice> device);
    void detach_all() {
        devices_[1].reset();
        devices_[0].reset();
        find_fast_devices();
    }
    IdeDevice* device(int position) const { return devices_[static_cast<std::size_t>(position)].get(); }
    int selected() const { return selected_; }

    // The fast paths of the upgrade window: taken while the selected device
    // is one of our drives and the other position holds nothing or one of
    // our disks (which only latches what goes past it). Anything else takes
    // the general paths below.
    //
    // The selected drive; null when the general paths must be taken.
    AtapiDrive* fast_drive() const { return fast_drive_; }
    // The selected drive, when its window is open; null otherwise.
    AtapiDrive* open_window() const {
        return fast_drive_ && fast_drive_->window_open() ? fast_drive_ : nullptr;
    }
    // The write the disk beside that drive latches (with no disk there, a
    // stand-in that nothing reads takes it: one store either way).
    template <int Reg>
    void latch_beside_window(std::uint8_t value) {
        fast_disk_->write_register(Reg, value, false);
    }
    // A Drive/Head write that keeps the selection of such a drive: both
    // devices latch it and the line stays as it is. False, with nothing
    // done, for any other.
    bool latch_drive_head(std::uint8_t value) {
        if (!fast_drive_ || ((value >> 4) & 1) != selected_) return false;
        latch_beside_window<ide::kDriveHead>(value);
        fast_drive_->write_register(ide::kDriveHead, value, true);
        return true;
    }

    // `reg` as in ide_device.h. Each register has its own path, so that
    // the register number is a constant all the way down to the device.
    std::uint8_t read(int reg) {
        switch (reg) {
        case ide::kData: return read_register<ide::kData>();
        case ide::kError: return read_register<ide::kError>();
        case ide::kSectorCount: return read_register<ide::kSectorCount>();
        case ide::kSectorNumber: return read_register<ide::kSectorNumber>();
        case ide::kCylinderLow: return read_register<ide::kCylinderLow>();
        case ide::kCylinderHigh: return read_register<ide::kCylinderHigh>();
        case ide::kDriveHead: return read_register<ide::kDriveHead>();
        case ide::kStatus: return read_register<ide::kStatus>();
        default: return read_register<ide::kControl>();
        }
    }

    void write(int reg, std::uint8_t value) {
        switch (reg) {
        case ide::kData: write_register<ide::kData>(value); return;
        case ide::kFeatures: write_register<ide::kFeatures>(value); return;
        case ide::kSectorCount: write_register<ide::kSectorCount>(value); return;
        case ide::kSectorNumber: write_register<ide::kSectorNumber>(value); return;
        case ide::kCylinderLow: write_register<ide::kCylinderLow>(value); return;
        case ide::kCylinderHigh: write_register<ide::kCylinderHigh>(value); return;
        case ide::kDriveHead: write_register<ide::kDriveHead>(value); return;
        case ide::kCommand: write_register<ide::kCommand>(value); return;
        default: write_register<ide::kControl>(value); return;
        }
    }

    template <int Reg>
    std::uint8_t read_register() {
        if (IdeDevice* answering = devices_[static_cast<std::size_t>(selected_)].get())
            return on_device(*answering, [](auto& device) { return device.read_register(Reg); });
        return devices_[static_cast<std::size_t>(1 - selected_)] ? 0x00 : 0xFF;
    }

    template <int Reg>
    void write_register(std::uint8_t value) {
        if constexpr (Reg == ide::kCommand) {
            if (IdeDevice* target = devices_[static_cast<std::size_t>(selected_)].get())
                on_device(*target, [value](auto& device) { device.write_register(ide::kCommand, value, true); });
        } else {
            // The line follows the selected device's request; a device's own
            // changes come through irq_changed(), so only a change of selection
            // or of nIEN needs a look here.
            bool line_may_change = false;
            if constexpr (Reg == ide::kDriveHead) {
                int selected = (value >> 4) & 1;
                line_may_change = selected != selected_;
                selected_ = selected;
                if (line_may_change) find_fast_devices();
            } else if constexpr (Reg == ide::kControl) {
                bool enabled = !(value & 0x02);
                line_may_change = enabled != interrupts_enabled_;
                interrupts_enabled_ = enabled;
            }
            const int selected = selected_;
            if (IdeDevice* master = devices_[0].get())
                on_device(*master, [=](auto& device) { device.write_register(Reg, value, selected == 0); });
            if (IdeDevice* slave = devices_[1].get())
                on_device(*slave, [=](auto& device) { device.write_register(Reg, value, selected == 1); });
            if (line_may_change) update_irq();
        }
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
    void find_fast_devices();  // after an attach or a change of selection

    std::uint16_t base_;
    std::uint16_t control_;
    int irq_;
    std::array<std::unique_ptr<IdeDevice>, 2> devices_;
    int selected_ = 0;
    bool interrupts_enabled_ = true;  // nIEN of device control, inverted
    bool irq_level_ = false;           // what the sink was last told
    AtapiDrive* fast_drive_ = nullptr;  // see open_window()
    AtaDisk* fast_disk_ = nullptr;
    AtaDisk no_disk_;  // the latches of an empty position beside the fast drive
    std::function<void(bool)> irq_sink_;
};

}  // namespace sim

#include "sim/ide_channel.h"

namespace sim {

void IdeChannel::attach(int position, std::unique_ptr<IdeDevice> device) {
    auto& slot = devices_[static_cast<std::size_t>(position)];
    slot = std::move(device);
    if (slot) slot->connect([this] { update_irq(); });
}

std::uint8_t IdeChannel::read(int reg) {
    IdeDevice* answering = devices_[static_cast<std::size_t>(selected_)].get();
    if (answering) return answering->read_register(reg);
    if (devices_[static_cast<std::size_t>(1 - selected_)]) return 0x00;
    return 0xFF;
}

void IdeChannel::write(int reg, std::uint8_t value) {
    // The line follows the selected device's request; a device's own changes
    // come through irq_changed(), so only a change of selection or of nIEN
    // needs a look here.
    bool line_may_change = false;
    if (reg == ide::kDriveHead) {
        int selected = (value >> 4) & 1;
        line_may_change = selected != selected_;
        selected_ = selected;
    }
    if (reg == ide::kControl) {
        bool enabled = !(value & 0x02);
        line_may_change = enabled != interrupts_enabled_;
        interrupts_enabled_ = enabled;
    }
    if (reg == ide::kCommand) {
        if (IdeDevice* target = devices_[static_cast<std::size_t>(selected_)].get())
            target->write_register(reg, value, true);
    } else {
        for (int position = 0; position < 2; ++position)
            if (IdeDevice* target = devices_[static_cast<std::size_t>(position)].get())
                target->write_register(reg, value, position == selected_);
    }
    if (line_may_change) update_irq();
}

std::uint16_t IdeChannel::read_data() {
    if (IdeDevice* answering = devices_[static_cast<std::size_t>(selected_)].get()) return answering->read_data();
    return devices_[static_cast<std::size_t>(1 - selected_)] ? 0x0000 : 0xFFFF;
}

void IdeChannel::write_data(std::uint16_t value) {
    if (IdeDevice* target = devices_[static_cast<std::size_t>(selected_)].get()) target->write_data(value);
}

bool IdeChannel::intrq() const {
    const IdeDevice* driving = devices_[static_cast<std::size_t>(selected_)].get();
    return interrupts_enabled_ && driving && driving->interrupt_pending();
}

// Only a change of level reaches the interrupt controller: the drive-select
// writes of every window step would otherwise cost a call each.
void IdeChannel::update_irq() {
    bool level = intrq();
    if (level == irq_level_) return;
    irq_level_ = level;
    if (irq_sink_) irq_sink_(level);
}

}  // namespace sim

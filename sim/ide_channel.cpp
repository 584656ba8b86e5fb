#include "sim/ide_channel.h"

namespace sim {

void IdeChannel::attach(int position, std::unique_ptr<IdeDevice> device) {
    auto& slot = devices_[static_cast<std::size_t>(position)];
    slot = std::move(device);
    if (slot) slot->connect([this] { update_irq(); });
    find_fast_devices();
}

void IdeChannel::find_fast_devices() {
    fast_drive_ = nullptr;
    fast_disk_ = nullptr;
    IdeDevice* selected = devices_[static_cast<std::size_t>(selected_)].get();
    IdeDevice* other = devices_[static_cast<std::size_t>(1 - selected_)].get();
    if (!selected || selected->model() != IdeDevice::Model::AtapiDrive) return;
    if (other && other->model() != IdeDevice::Model::AtaDisk) return;
    fast_drive_ = static_cast<AtapiDrive*>(selected);
    fast_disk_ = other ? static_cast<AtaDisk*>(other) : &no_disk_;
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

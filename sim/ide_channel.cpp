#include "sim/ide_channel.h"

namespace sim {

void IdeChannel::attach(int position, std::unique_ptr<IdeDevice> device) {
    const auto at = static_cast<std::size_t>(position);
    // The one place a device's final class is looked for.
    if (!device) kinds_[at] = Kind::Empty;
    else if (dynamic_cast<AtapiDrive*>(device.get())) kinds_[at] = Kind::Drive;
    else if (dynamic_cast<AtaDisk*>(device.get())) kinds_[at] = Kind::Disk;
    else kinds_[at] = Kind::Other;
    devices_[at] = std::move(device);
    if (devices_[at]) devices_[at]->connect([this] { update_irq(); });
    select(selected_);
}

void IdeChannel::select(int position) {
    selected_ = position;
    const auto at = static_cast<std::size_t>(position);
    addressed_ = {devices_[at].get(), kinds_[at]};
    beside_ = {devices_[1 - at] ? devices_[1 - at].get() : &no_disk_, kinds_[1 - at]};
    quiet_ = addressed_.kind == Kind::Drive && (beside_.kind == Kind::Disk || beside_.kind == Kind::Empty);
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

// One IDE channel: a shared task file with a master and a slave position.
//
// The drive/head register chooses which device answers reads. With no device
// at all the bus floats and reads 0xFF; with the selected position empty and
// the other present, the present device answers for it with 0x00.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "sim/ide_device.h"

namespace sim {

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
    std::uint8_t read(int reg);
    void write(int reg, std::uint8_t value);
    std::uint16_t read_data();
    void write_data(std::uint16_t value);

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

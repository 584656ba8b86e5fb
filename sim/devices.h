// The devices a machine file can put on an IDE position.
#pragma once

#include <memory>

#include "sim/clock.h"
#include "sim/ide_device.h"
#include "sim/machine_config.h"

namespace sim {

std::unique_ptr<IdeDevice> make_ide_device(const DriveConfig& config, Clock& clock);

}  // namespace sim

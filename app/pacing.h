// --speed: virtual time paced against real time.
#pragma once

#include "sim/clock.h"

namespace app {

// Holds the run to `speed` times real time from now on (speed > 0).
void pace(sim::Clock& clock, double speed);

}  // namespace app

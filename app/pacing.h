// --speed: virtual time paced against real time.
#pragma once

#include <chrono>
#include <memory>

#include "sim/clock.h"

namespace app {

class Pacer {
public:
    // Holds the run to `speed` times real time from now on (speed > 0).
    Pacer(sim::Clock& clock, double speed);

    // While the program waits for a key, virtual time stands still; the real
    // time the operator takes is not owed to the run afterwards.
    void waiting_for_keys();
    void keys_arrived();

private:
    struct State {
        std::chrono::steady_clock::time_point start;  // real time of the virtual start, moved on by each wait
        std::uint64_t virtual_start = 0;
        double speed = 1;
        std::chrono::steady_clock::time_point waiting_since;
        bool waiting = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace app

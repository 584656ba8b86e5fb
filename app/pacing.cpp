#include "app/pacing.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace app {

void pace(sim::Clock& clock, double speed) {
    auto start = std::chrono::steady_clock::now();
    std::uint64_t virtual_start = clock.now();
    // One check every 20 ms of real time or so: smooth enough, cheap enough.
    double period = std::clamp(speed * 20e6, 1e3, 1e15);
    clock.set_pacer(
        [start, virtual_start, speed](std::uint64_t now) {
            double real_ns = std::min(static_cast<double>(now - virtual_start) / speed, 1e18);
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<std::int64_t>(real_ns)));
        },
        static_cast<std::uint64_t>(period));
}

}  // namespace app

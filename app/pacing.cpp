/*
 * Sleeps in a callback of the clock until the real moment its virtual time is due. The two
 * key-wait methods move the starting point later by the length of the pause.
 */
#include "app/pacing.h"

#include <algorithm>
#include <thread>

namespace app {

Pacer::Pacer(sim::Clock& clock, double speed) : state_(std::make_shared<State>()) {
    state_->start = std::chrono::steady_clock::now();
    state_->virtual_start = clock.now();
    state_->speed = speed;
    // One check every 20 ms of real time or so: smooth enough, cheap enough.
    double period = std::clamp(speed * 20e6, 1e3, 1e15);
    clock.set_pacer(
        [state = state_](std::uint64_t now) {
            // At speed 2, 40 ms of virtual time are due 20 ms after the start; the cap keeps the
            // cast to 64 bits in range.
            double real_ns = std::min(static_cast<double>(now - state->virtual_start) / state->speed, 1e18);
            std::this_thread::sleep_until(state->start + std::chrono::nanoseconds(static_cast<std::int64_t>(real_ns)));
        },
        static_cast<std::uint64_t>(period));
}

void Pacer::waiting_for_keys() {
    if (state_->waiting) return;
    state_->waiting = true;
    state_->waiting_since = std::chrono::steady_clock::now();
}

void Pacer::keys_arrived() {
    if (!state_->waiting) return;
    state_->waiting = false;
    state_->start += std::chrono::steady_clock::now() - state_->waiting_since;
}

}  // namespace app

#include "sim/clock.h"

#include <algorithm>

namespace sim {

void Clock::arm(Timer& timer, std::uint64_t at_ns) {
    if (!timer.armed()) timers_.push_back(&timer);
    timer.due_ = std::max(at_ns, now_);
    update_limit();
}

void Clock::disarm(Timer& timer) {
    if (!timer.armed()) return;
    timer.due_ = Timer::kNever;
    timers_.erase(std::find(timers_.begin(), timers_.end(), &timer));
    update_limit();
}


void Clock::set_pacer(std::function<void(std::uint64_t)> pacer, std::uint64_t period_ns) {
    pacer_ = std::move(pacer);
    pace_period_ = period_ns;
    next_pace_ = pacer_ ? now_ + period_ns : Timer::kNever;
    update_limit();
}

void Clock::update_limit() {
    std::uint64_t limit = budget_ns_ + 1;
    for (const Timer* timer : timers_) limit = std::min(limit, timer->due_);
    due_limit_ = std::min(limit, next_pace_);
    limit_ = watched_ ? 0 : due_limit_;
}

// Moves time to `target`, running every timer that falls due on the way at
// its own moment, so that device work happens in the order it was scheduled.
void Clock::reach(std::uint64_t target) {
    for (;;) {
        Timer* next = nullptr;
        for (Timer* timer : timers_)
            if (!next || timer->due_ < next->due_) next = timer;
        std::uint64_t step = next ? std::min(next->due_, target) : target;
        if (next_pace_ <= step) {
            now_ = std::max(now_, next_pace_);
            next_pace_ += pace_period_;
            update_limit();
            pacer_(now_);
            continue;
        }
        if (step > budget_ns_) {
            now_ = budget_ns_;
            throw Hang(budget_ns_);
        }
        if (!next || next->due_ > target) break;
        now_ = std::max(now_, next->due_);
        next->due_ = Timer::kNever;
        timers_.erase(std::find(timers_.begin(), timers_.end(), next));
        update_limit();
        next->action_();
    }
    now_ = std::max(now_, target);
    update_limit();
}

}  // namespace sim

// Virtual time of the simulated PC.
//
// Time moves only when the program touches the bus (one port cycle per
// access) or pauses (delay). Devices schedule their internal work on timers
// of this clock. A run that passes its budget is stopped as a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

constexpr std::uint64_t kNsPerUs = 1000;
constexpr std::uint64_t kNsPerMs = 1000 * 1000;
constexpr std::uint64_t kNsPerSecond = 1000 * 1000 * 1000;

// Thrown from inside a bus access when the run exceeds its virtual-time
// budget: the program would have hung on a real PC.
struct Hang : std::runtime_error {
    explicit Hang(std::uint64_t at)
        : std::runtime_error("hang: the run passed its virtual-time budget of " + seconds_text(at) + " s"), at_ns(at) {}
    std::uint64_t at_ns;

    // Whole seconds as they are, a fraction down to the nanosecond.
    static std::string seconds_text(std::uint64_t ns) {
        std::string text = std::to_string(ns / kNsPerSecond);
        if (std::uint64_t fraction = ns % kNsPerSecond; fraction != 0) {
            std::string digits = std::to_string(fraction);
            digits.insert(0, 9 - digits.size(), '0');
            digits.erase(digits.find_last_not_of('0') + 1);
            text += "." + digits;
        }
        return text;
    }
};

class Clock;

// One pending piece of device work. A timer is armed for a moment of virtual
// time and runs its action once when the clock reaches it.
class Timer {
public:
    explicit Timer(std::function<void()> action) : action_(std::move(action)) {}
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    bool armed() const { return due_ != kNever; }
    std::uint64_t due() const { return due_; }

private:
    friend class Clock;
    static constexpr std::uint64_t kNever = UINT64_MAX;
    std::function<void()> action_;
    std::uint64_t due_ = kNever;
};

class Clock {
public:
    explicit Clock(std::uint64_t cycle_ns = 1000, std::uint64_t budget_ns = 30 * 60 * kNsPerSecond)
        : cycle_ns_(cycle_ns), budget_ns_(budget_ns) { update_limit(); }

    std::uint64_t now() const { return now_; }
    std::uint64_t cycle_ns() const { return cycle_ns_; }
    std::uint64_t budget_ns() const { return budget_ns_; }
    void set_cycle_ns(std::uint64_t ns) { cycle_ns_ = ns; }
    void set_budget_ns(std::uint64_t ns) { budget_ns_ = ns; update_limit(); }

    // The cost of one bus cycle; the hot path of the whole simulation.
    void cycle() {
        if (!cycle_within_limit()) catch_up();
    }
    // The same in two halves, for a caller that takes another path when
    // anything falls due: the time moves on, and true says that nothing is
    // due; catch_up() then runs what is due.
    bool cycle_within_limit() {
        now_ += cycle_ns_;
        return now_ < limit_;
    }
    void catch_up() {
        if (now_ >= due_limit_) reach(now_);
    }
    void advance(std::uint64_t ns) {
        std::uint64_t target = now_ + ns;
        if (target >= due_limit_) reach(target);
        else now_ = target;
    }
    // While watched (the trace is on), cycle_within_limit() says every time
    // that something is due, so that a caller's one test covers the watch
    // too; catch_up() still runs only what is due.
    void set_watched(bool watched) {
        watched_ = watched;
        update_limit();
    }

    // BIOS tick count: 18.2 ticks a second. Polling loops ask for it all the
    // time, so it is worked out again only when a tick has passed.
    std::uint32_t bios_ticks() {
        if (now_ >= next_tick_ns_) {
            ticks_ = now_ / kNsPerUs * 182 / 10'000'000;
            std::uint64_t next_us = ((ticks_ + 1) * 10'000'000 + 181) / 182;
            next_tick_ns_ = next_us * kNsPerUs;
        }
        return static_cast<std::uint32_t>(ticks_);
    }

    // Whether bios_ticks() still holds: no tick has passed since it was worked out.
    bool ticks_current() const { return now_ < next_tick_ns_; }
    std::uint32_t current_ticks() const { return static_cast<std::uint32_t>(ticks_); }

    void arm(Timer& timer, std::uint64_t at_ns);
    void arm_in(Timer& timer, std::uint64_t after_ns) { arm(timer, now_ + after_ns); }
    void disarm(Timer& timer);

    // Pacing against real time (--speed): called back every `period_ns` of
    // virtual time with the current virtual time.
    void set_pacer(std::function<void(std::uint64_t)> pacer, std::uint64_t period_ns);

private:
    void reach(std::uint64_t target);
    void update_limit();

    std::uint64_t now_ = 0;
    std::uint64_t cycle_ns_;
    std::uint64_t budget_ns_;
    std::uint64_t limit_ = 0;      // due_limit_, or 0 while watched
    std::uint64_t due_limit_ = 0;  // earliest of: next timer, budget, next pacing
    bool watched_ = false;
    std::uint64_t ticks_ = 0;
    std::uint64_t next_tick_ns_ = 0;
    std::vector<Timer*> timers_;
    std::function<void(std::uint64_t)> pacer_;
    std::uint64_t pace_period_ = 0;
    std::uint64_t next_pace_ = Timer::kNever;
};

}  // namespace sim

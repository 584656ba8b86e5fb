// Where the real PC's time comes from: the system's monotonic clock, or a
// stand-in for it (the tests' simulated devices, on their virtual clock).
#pragma once

#include <cstdint>

namespace realpc {

class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Microseconds from a fixed moment, never going back.
    virtual std::uint64_t microseconds() = 0;
    // A pause of `ms` milliseconds, whole even when a signal comes.
    virtual void sleep_ms(unsigned ms) = 0;
};

// CLOCK_MONOTONIC and nanosleep.
TimeSource& system_time();

}  // namespace realpc

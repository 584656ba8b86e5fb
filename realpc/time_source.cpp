/*
 * Supplies time and pauses from the system's clock through one shared object.
 */
#include "realpc/time_source.h"

#include <cerrno>
#include <ctime>

namespace realpc {

namespace {

class SystemTime final : public TimeSource {
public:
    std::uint64_t microseconds() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
    }
    void sleep_ms(unsigned ms) override {
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
        // An interrupted nanosleep stores the unslept time in `left`, so the loop resumes with the
        // remainder; other errors end it.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

TimeSource& system_time() {
    static SystemTime time;
    return time;
}

}  // namespace realpc

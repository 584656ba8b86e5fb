// The far heap of the simulated PC: real host memory, with a limit a test
// can set, and a record of every block so that a leak or a bad free shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace sim {

struct BadFree : std::logic_error {
    BadFree() : std::logic_error("farfree of a block the heap never handed out") {}
};

class Heap {
public:
    static constexpr std::size_t kUnlimited = SIZE_MAX;

    Heap() = default;
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;
    ~Heap();

    void set_limit(std::size_t bytes) { limit_ = bytes; }
    void* allocate(std::size_t bytes);
    void release(void* block);

    std::size_t blocks_held() const { return blocks_.size(); }

private:
    std::unordered_map<void*, std::size_t> blocks_;
    std::size_t limit_ = kUnlimited;
    std::size_t held_ = 0;
};

}  // namespace sim

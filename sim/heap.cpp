#include "sim/heap.h"

#include <cstdlib>

namespace sim {

Heap::~Heap() {
    // A run that ended without freeing (a hang, or a program fault) gives its
    // blocks back here; blocks_held() is what tests look at.
    for (auto& [block, size] : blocks_) std::free(block);
}

void* Heap::allocate(std::size_t bytes) {
    if (bytes == 0 || bytes > limit_ || held_ > limit_ - bytes) return nullptr;
    void* block = std::malloc(bytes);
    if (!block) return nullptr;
    blocks_.emplace(block, bytes);
    held_ += bytes;
    return block;
}

void Heap::release(void* block) {
    if (!block) return;
    auto found = blocks_.find(block);
    if (found == blocks_.end()) throw BadFree();
    held_ -= found->second;
    blocks_.erase(found);
    std::free(block);
}

}  // namespace sim

// The progress line a qualification draws on a terminal: cells done, the
// failures so far and the time left, rewritten in place on standard error.
#pragma once

#include <chrono>
#include <cstddef>

namespace app::qualify {

class Progress {
public:
    // Draws only when standard error is a terminal.
    explicit Progress(std::size_t total);
    ~Progress() { finish(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::size_t done, std::size_t failed);
    // Clears the line.
    void finish();

private:
    void draw(std::size_t done, std::size_t failed);

    std::size_t total_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace app::qualify

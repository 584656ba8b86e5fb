/*
 * Draws a text bar with counts and an estimated remaining time over one terminal line. update()
 * rate-limits the calls and passes them to draw(); finish(), which the destructor also calls,
 * erases what draw() left.
 */
#include "app/qualify/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace app::qualify {

namespace {

using Clock = std::chrono::steady_clock;

std::string clock_text(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Progress(std::size_t total)
    : total_(total), shown_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_) {}

void Progress::update(std::size_t done, std::size_t failed) {
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // Redraws come at least 100 ms apart, counted from construction at first; a call with done
    // equal to total_ gets through regardless.
    if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    draw(done, failed);
}

void Progress::draw(std::size_t done, std::size_t failed) {
    constexpr std::size_t kBar = 24;
    // done must not exceed total_, or kBar - filled below wraps. With 10 of 40 done after 5 s: 6
    // '#', 18 '.', and 5 / 10 * 30 = 15 s, shown as 0:15.
    const std::size_t filled = total_ ? done * kBar / total_ : kBar;
    std::string bar(filled, '#');
    bar.append(kBar - filled, '.');
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::string left = done ? clock_text(elapsed / static_cast<double>(done) * static_cast<double>(total_ - done)) : "?";
    std::fprintf(stderr, "\r[%s] %zu/%zu cells, %zu failing, %s left \x1b[K", bar.c_str(), done, total_, failed,
                 left.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace app::qualify

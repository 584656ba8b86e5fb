// How far a firmware write in upgrade mode has gone, and how long the rest
// takes: the phases the program announces on its console (each erase, the
// programming of each 64 KB window, the bank done, the end), its place in
// the image from its own globals, and the time each phase has taken so far
// on the PC's own clock. The last phase, the read-back of the whole image,
// is silent: it shows as the image position going back below the last
// position the programming printed.
#pragma once

#include <cstdint>
#include <string_view>

namespace app {

class WriteProgress {
public:
    // The upgrade-mode entry: a new write begins.
    void start();
    // A console text of the program while the drive is in upgrade mode, at
    // `now` seconds. True when it announces an erase: the next window
    // operation is the first of the erase (or, for a page-write chip, of
    // the programming), and may already change the chip.
    bool console(std::string_view text, double now);
    // Seconds still to go at `now`, at least 1.
    int seconds_left(double now) const;

private:
    enum class Phase { Before, Erase, Program, BankDone, Done };

    // The image position of the write buffers now, or -1 when none is staged.
    static long position();

    Phase phase_ = Phase::Before;
    int window_ = 0;            // the 64 KB window of the phase, 0 to 3
    double phase_start_ = 0;
    double erase_seconds_ = 0;  // erases finished, and their time
    int erases_ = 0;
    double program_seconds_ = 0;  // windows programmed, and their time
    long program_bytes_ = 0;
    long printed_position_ = 0;  // at the last progress count of the programming
    double printed_at_ = 0;
};

}  // namespace app

// The lines kept below the 80x25 screen, as a terminal shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/console_strip.h"
#include "tests/support/terminal_run.h"

namespace {

using terminal_run::terminal_rows;

// What a terminal of `rows` shows after `ansi`, from row 26 on, with the
// cursor left on row 3 before it and an "X" typed after it.
std::vector<std::string> below_the_screen(const std::string& ansi, int rows) {
    std::vector<std::string> shown = terminal_rows("\x1b[3;5H" + ansi + "X", rows);
    EXPECT_EQ(shown[2], "    X") << "the cursor moved";
    return std::vector<std::string>(shown.begin() + 25, shown.end());
}

TEST(ConsoleStrip, LinesBelowTheScreenCutToTheWidthAndClearedWhenGone) {
    app::ConsoleStrip strip;
    strip.set_notes({"--qemu: drive at position 1: QEMU's CD drive stands in, without the upgrade mode"});
    strip.set_waiting("--qemu: waiting");
    strip.set_finished({"1 ch1 slave  VORN  Y.1W  upgraded, checksum 70C5"});
    std::string first = strip.draw(32, 60, true);
    EXPECT_EQ(below_the_screen(first, 32),
              (std::vector<std::string>{"", "--qemu: drive at position 1: QEMU's CD drive stands in,", "  without the upgrade mode",
                                        "--qemu: waiting", "So far (position, model, revision before, outcome):",
                                        "  1 ch1 slave  VORN  Y.1W  upgraded, checksum 70C5", ""}));
    EXPECT_EQ(strip.drawn_rows(), 5);

    // The waiting line goes: what was below it moves up, the last row is cleared.
    strip.set_waiting("");
    std::string second = strip.draw(32, 60, false);
    EXPECT_EQ(below_the_screen(first + second, 32),
              (std::vector<std::string>{"", "--qemu: drive at position 1: QEMU's CD drive stands in,", "  without the upgrade mode",
                                        "So far (position, model, revision before, outcome):",
                                        "  1 ch1 slave  VORN  Y.1W  upgraded, checksum 70C5", "", ""}));
}

TEST(ConsoleStrip, NewestLinesWhenShortOfRoomAndNoneWithoutRoom) {
    app::ConsoleStrip strip;
    strip.set_notes({"note one", "note two"});
    strip.set_waiting("waiting");
    EXPECT_EQ(below_the_screen(strip.draw(28, 80, true), 28), (std::vector<std::string>{"", "note two", "waiting"}));
    EXPECT_EQ(strip.draw(26, 80, true), "");
    EXPECT_EQ(strip.draw(0, 0, true), "");
}

}  // namespace

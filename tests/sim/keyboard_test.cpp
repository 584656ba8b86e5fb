// Keyboard input and the DOS-style scanf("%d") that the drive prompt uses.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/dos.h"
#include "sim/machine.h"

namespace {

// Each table row scripts keys into a fresh simulated PC, calls cdrw::scanf_d once, and checks its
// result, the number stored and the text left on screen. Two further tests use the keyboard
// directly: scripted keys stay hidden until read_line asks for a line, while pressed keys wait at
// once and are read without echo.
struct ScanCase {
    const char* name;
    const char* keys;
    int result;         // 1 number, 0 no number, -1 end of input
    int16_t value;      // when result is 1
    const char* echo;   // what the screen shows
};

// Literals such as "\x01" "4" are split because a hex escape would otherwise swallow the following
// digit.
const ScanCase kScanCases[] = {
    {"number", "2\r", 1, 2, "2"},
    {"blank_lines_skipped", "  \r\r 3\r", 1, 3, "\n\n 3"},
    {"letter", "q\r", 0, 0, "q"},
    {"negative", "-1\r", 1, -1, "-1"},
    {"end_of_input", "", -1, 0, ""},
    {"blank_then_end_of_input", "   \r", -1, 0, ""},
    {"trailing_text", "2abc\r", 1, 2, "2abc"},
    {"beyond_16_bits_saturates", "99999999999\r", 1, INT16_MAX, "99999999999"},
    {"below_16_bits_saturates", "-70000\r", 1, INT16_MIN, "-70000"},
    {"backspace_edits_the_line", "5\b7\r", 1, 7, "7"},
    {"control_keys_are_not_taken", "\x01" "4\x1b\r", 1, 4, "4"},
    {"del_is_not_taken", "4\x7f" "5\r", 1, 45, "45"},
    {"nul_key", "", -1, 0, ""},  // keys: a NUL, then Enter
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures.
void PrintTo(const ScanCase& param, std::ostream* out) { *out << param.name; }

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, ReadsOneDecimalNumber) {
    const ScanCase& c = GetParam();
    sim::Machine pc;
    // A NUL would end c.keys early, so this row builds its two keys with an explicit length.
    std::string keys = std::string(c.name) == "nul_key" ? std::string("\0\r", 2) : c.keys;
    pc.keyboard().set_script(keys);
    // scanf_d takes no machine argument, so the PC must be attached before the call.
    cdrw::attach_pc(&pc);
    cdrw::reset_runtime();
    int16_t value = 0;
    EXPECT_EQ(cdrw::scanf_d(&value), c.result);
    if (c.result == 1) {
        EXPECT_EQ(value, c.value);
    }
    std::string shown;
    for (const std::string& row : pc.screen().rows()) shown += row + "\n";
    // Drops the newlines of blank rows at the bottom but keeps leading ones, as in "\n\n 3". On a
    // blank screen npos + 1 wraps to 0, so everything is erased.
    shown.erase(shown.find_last_not_of('\n') + 1);
    EXPECT_EQ(shown, c.echo);
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(DriveAnswer, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Keyboard, ScriptIsTypedALineAtATimeWhenLineInputAsks) {
    sim::Machine pc;
    sim::Keyboard& keyboard = pc.keyboard();
    keyboard.set_script("1\r3\r");
    EXPECT_FALSE(keyboard.key_waiting());  // nothing typed before the prompt
    std::string line;
    ASSERT_TRUE(pc.read_line(line));
    EXPECT_EQ(line, "1");
    // The "3" line is still in the script, but is not typed until the next read_line.
    EXPECT_FALSE(keyboard.key_waiting());
    ASSERT_TRUE(pc.read_line(line));
    EXPECT_EQ(line, "3");
    EXPECT_FALSE(pc.read_line(line));
    EXPECT_EQ(keyboard.read_key(), -1);
}

TEST(Keyboard, PressedKeysWaitAndAreTakenWithoutEcho) {
    sim::Machine pc;
    pc.keyboard().press("xy");
    EXPECT_TRUE(pc.key_waiting());
    EXPECT_EQ(pc.read_key(), 'x');
    EXPECT_EQ(pc.read_key(), 'y');
    EXPECT_FALSE(pc.key_waiting());
    EXPECT_EQ(pc.screen().text(), "");
}

}  // namespace

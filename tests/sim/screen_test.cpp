// The text screen: DOS console semantics, and the ANSI mirror of it, which a
// real terminal emulator (libvterm) must draw as the same screen.
#include <gtest/gtest.h>
#include <vterm.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pckit/text_screen.h"

namespace {

// A terminal fed the mirror stream.
class Terminal {
public:
    // libvterm takes rows first and columns second, the reverse of the argument order of at()
    // below.
    Terminal() : vt_(vterm_new(pckit::TextScreen::kRows, pckit::TextScreen::kColumns)) {
        // With UTF-8 off, each byte from the mirror is a character of its own and not part of a
        // multi-byte sequence.
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        // libvterm needs a reset before the screen is used; the 1 asks for a hard one, so every
        // test starts from an empty screen with the cursor at home.
        vterm_screen_reset(screen_, 1);
    }
    // The screen layer belongs to the VTerm and goes with it, so screen_ needs no release of its
    // own. Copying is deleted because two owners would free vt_ twice.
    ~Terminal() { vterm_free(vt_); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    // Column and row count from 0. A cell that was never drawn has 0 as its first character and
    // comes back as a space, so it compares equal to a blank in the model.
    char at(int column, int row) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
    }
    VTermPos cursor() const {
        VTermPos position;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
        return position;
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

struct Stream {
    const char* name;
    std::function<void(pckit::TextScreen&)> draw;
    std::vector<std::string> expected_rows;  // the top rows; the rest blank
    int column, row;                         // cursor, 1-based
};

// 85 letters are five more than a row holds: 80 fill row 1 and "cdefg" wraps to row 2, which
// leaves the cursor at column 6.
std::string long_text() {
    std::string text;
    for (int i = 0; i < 85; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// The cursor columns follow from the text lengths. "Updating.....00%" is 16 characters, so the
// cursor stands at 17; three backspaces take it to 14 and "42%" brings it back to 17. Backspace
// moves without erasing, which is why "b" survives in "Xb".
const Stream kStreams[] = {
    {"backspace_overwrites", [](pckit::TextScreen& s) { s.write("Updating.....00%\b\b\b42%"); }, {"Updating.....42%"}, 17, 1},
    {"backspace_stops_at_column_1", [](pckit::TextScreen& s) { s.write("ab\b\b\b\bX"); }, {"Xb"}, 2, 1},
    {"carriage_return_to_column_1", [](pckit::TextScreen& s) { s.write("Erasing.....00%\rUpdating"); }, {"Updating....00%"}, 9, 1},
    {"newline_is_dos_crlf", [](pckit::TextScreen& s) { s.write("one\ntwo\n"); }, {"one", "two"}, 1, 3},
    {"bank_text_over_percentage",
     [](pckit::TextScreen& s) { s.write("\rUpdating.....00%\b\b\b100%\b\b\b\bBank0 Ok!"); }, {"Updating.....Bank0 Ok!"}, 23, 1},
    {"gotoxy_then_write",
     [](pckit::TextScreen& s) {
         s.write("Check IDE #1");
         // Column first, then row, both from 1. The 12 characters already written end just before
         // column 13.
         s.move_cursor(13, 1);
         s.write(" ok.");
     },
     {"Check IDE #1 ok."}, 17, 1},
    {"wrap_past_column_80", [](pckit::TextScreen& s) { s.write(long_text()); },
     {long_text().substr(0, 80), long_text().substr(80)}, 6, 2},
    {"clear_homes_the_cursor",
     [](pckit::TextScreen& s) {
         s.write("junk\njunk");
         s.clear();
         s.write("x");
     },
     {"x"}, 2, 1},
    {"scroll_at_the_bottom",
     [](pckit::TextScreen& s) {
         for (int i = 0; i < 27; ++i) s.write("line " + std::to_string(i) + "\n");
     },
     {"line 3", "line 4"}, 1, 25},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Stream;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Stream& param, std::ostream* out) { *out << param.name; }

class ScreenStreams : public ::testing::TestWithParam<Stream> {};

TEST_P(ScreenStreams, ModelAndTerminalShowTheSameScreen) {
    const Stream& stream = GetParam();
    pckit::TextScreen screen;
    Terminal terminal;
    // The sink is set before anything is drawn, so the terminal receives the whole stream.
    screen.set_terminal_sink([&](std::string_view bytes) { terminal.feed(bytes); });
    stream.draw(screen);

    std::vector<std::string> rows = screen.rows();
    for (std::size_t i = 0; i < stream.expected_rows.size(); ++i) EXPECT_EQ(rows[i], stream.expected_rows[i]) << i;
    EXPECT_EQ(screen.cursor_column(), stream.column);
    EXPECT_EQ(screen.cursor_row(), stream.row);

    // Compares every cell, blanks included. ASSERT stops at the first difference, since one
    // misplaced cursor move would otherwise report a large part of the screen.
    for (int row = 0; row < pckit::TextScreen::kRows; ++row)
        for (int column = 0; column < pckit::TextScreen::kColumns; ++column)
            ASSERT_EQ(terminal.at(column, row), screen.at(column, row)) << "column " << column << " row " << row;
    // libvterm counts the cursor from 0, the model from 1.
    EXPECT_EQ(terminal.cursor().col + 1, screen.cursor_column());
    EXPECT_EQ(terminal.cursor().row + 1, screen.cursor_row());
}

// The names become part of the test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Console, ScreenStreams, ::testing::ValuesIn(kStreams),
                         [](const auto& p) { return std::string(p.param.name); });

// Unlike the terminal sink, the console sink gets the control characters untranslated.
TEST(Screen, ConsoleSinkGetsTheStreamAsPrinted) {
    pckit::TextScreen screen;
    std::string console;
    screen.set_console_sink([&](std::string_view text) { console += text; });
    screen.write("a\b\rb\n");
    EXPECT_EQ(console, "a\b\rb\n");
}

TEST(Screen, MirrorStartedLateShowsWhatIsAlreadyThere) {
    pckit::TextScreen screen;
    screen.write("before\nthe mirror");
    Terminal terminal;
    screen.set_terminal_sink([&](std::string_view bytes) { terminal.feed(bytes); });
    screen.write("!");
    // Row 1 is the second line, "the mirror!", which is 11 characters long; the twelfth column
    // checks the blank after it.
    for (int column = 0; column < 12; ++column) EXPECT_EQ(terminal.at(column, 1), screen.at(column, 1));
    EXPECT_EQ(terminal.at(0, 0), 'b');
}

}  // namespace

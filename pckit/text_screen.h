// The 80x25 text screen of a PC, with DOS console semantics:
// "\b" one column back (never past column 1), "\r" to column 1, "\n" to
// column 1 of the next line (DOS text mode), writing past column 80 wraps,
// and a line feed on the last row scrolls the screen up.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pckit {

class TextScreen {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    TextScreen() { clear(); }

    void write(std::string_view text);
    void clear();
    void move_cursor(int column, int row);  // 1-based, clamped to the screen
    int cursor_column() const { return column_ + 1; }
    int cursor_row() const { return row_ + 1; }

    char at(int column, int row) const { return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]; }  // 0-based
    // Every row as text, trailing blanks dropped.
    std::vector<std::string> rows() const;
    // Those rows joined by "\n", trailing empty rows dropped.
    std::string text() const;

    // The console stream as the program printed it (what DOS would send to
    // a redirected standard output).
    void set_console_sink(std::function<void(std::string_view)> sink) { console_sink_ = std::move(sink); }
    // A terminal mirror: receives ANSI sequences that draw this screen.
    void set_terminal_sink(std::function<void(std::string_view)> sink);
    // Told the new column (1-based) of every cursor move that stays on the
    // cursor's row, which the console stream does not show: a reader that
    // keeps finished lines follows the program's rewrites in place with it.
    void set_column_move_sink(std::function<void(int)> sink) { column_move_sink_ = std::move(sink); }

private:
    void put(char c);
    void line_feed();
    void emit(std::string_view ansi) {
        if (terminal_sink_) terminal_sink_(ansi);
    }
    void redraw_terminal();
    void sync_terminal_cursor();

    std::array<std::array<char, kColumns>, kRows> cells_{};
    int column_ = 0;
    int row_ = 0;
    std::function<void(std::string_view)> console_sink_;
    std::function<void(std::string_view)> terminal_sink_;
    std::function<void(int)> column_move_sink_;
    std::string pending_;  // terminal output of the current write
    int terminal_column_ = -1;  // where the terminal's cursor is; -1 unknown
    int terminal_row_ = -1;
};

}  // namespace pckit

/*
 * Keeps the character grid and cursor, and mirrors them to an ANSI terminal when a sink is set.
 * write() hands the raw text to the console sink, then put() changes the cells one character at a
 * time and gathers the matching terminal output in pending_, which is sent once the text is done.
 * The terminal's cursor is tracked apart from the screen's, so a character or cursor sync sends a
 * position only where the two differ.
 */
#include "pckit/text_screen.h"

#include <algorithm>

namespace pckit {

namespace {

std::string position(int column, int row) {
    return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

void TextScreen::set_terminal_sink(std::function<void(std::string_view)> sink) {
    terminal_sink_ = std::move(sink);
    // A sink set late first gets what is already on the screen.
    redraw_terminal();
}

void TextScreen::write(std::string_view text) {
    if (console_sink_) console_sink_(text);
    for (char c : text) put(c);
    if (terminal_sink_) {
        // Characters such as "\r" move the screen's cursor without any terminal output, so the
        // terminal's cursor catches up here.
        sync_terminal_cursor();
        emit(pending_);
        pending_.clear();
    }
}

void TextScreen::clear() {
    for (auto& row : cells_) row.fill(' ');
    column_ = 0;
    row_ = 0;
    if (terminal_sink_) {
        emit("\x1b[2J\x1b[H");
        terminal_column_ = 0;
        terminal_row_ = 0;
    }
}

void TextScreen::move_cursor(int column, int row) {
    const int old_row = row_;
    column_ = std::clamp(column, 1, kColumns) - 1;
    row_ = std::clamp(row, 1, kRows) - 1;
    if (column_move_sink_ && row_ == old_row) column_move_sink_(column_ + 1);
    if (terminal_sink_) {
        sync_terminal_cursor();
        emit(pending_);
        pending_.clear();
    }
}

void TextScreen::put(char c) {
    switch (c) {
    case '\b':
        if (column_ > 0) --column_;
        return;
    case '\r':
        column_ = 0;
        return;
    case '\n':
        column_ = 0;
        line_feed();
        return;
    case '\a':
        return;
    case '\t':
        // At least one blank is written: from column_ 8 a tab goes on to 16. As 80 is a multiple
        // of 8, a wrap to column_ 0 ends the loop too.
        do put(' ');
        while (column_ % 8 != 0);
        return;
    default:
        break;
    }
    unsigned char shown = static_cast<unsigned char>(c) < 0x20 ? ' ' : static_cast<unsigned char>(c);
    cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = static_cast<char>(shown);
    if (terminal_sink_) {
        if (terminal_column_ != column_ || terminal_row_ != row_) pending_ += position(column_, row_);
        pending_ += static_cast<char>(shown);
        // A terminal holds its cursor on the last column (deferred wrap), so
        // after that column its position is taken as unknown.
        terminal_column_ = column_ + 1 < kColumns ? column_ + 1 : -1;
        terminal_row_ = row_;
    }
    // The wrap happens at once, so a character in the bottom right cell scrolls the screen.
    if (++column_ == kColumns) {
        column_ = 0;
        line_feed();
    }
}

void TextScreen::line_feed() {
    if (row_ + 1 < kRows) {
        ++row_;
        return;
    }
    std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
    cells_[kRows - 1].fill(' ');
    if (terminal_sink_) {
        // A line feed on the terminal's last row scrolls it the same way.
        pending_ += position(0, kRows - 1);
        pending_ += "\n";
        // Marked unknown, so that the next character or sync sends its full position first.
        terminal_column_ = -1;
        terminal_row_ = -1;
    }
}

void TextScreen::sync_terminal_cursor() {
    if (terminal_column_ != column_ || terminal_row_ != row_) {
        pending_ += position(column_, row_);
        terminal_column_ = column_;
        terminal_row_ = row_;
    }
}

void TextScreen::redraw_terminal() {
    if (!terminal_sink_) return;
    std::string frame = "\x1b[2J";
    for (int row = 0; row < kRows; ++row) {
        frame += position(0, row);
        const auto& cells = cells_[static_cast<std::size_t>(row)];
        // The last row is sent one cell short, since a terminal that wraps at once would scroll
        // the whole frame after its bottom right cell.
        frame.append(cells.data(), row + 1 < kRows ? kColumns : kColumns - 1);
    }
    terminal_column_ = -1;
    terminal_row_ = -1;
    pending_ = frame;
    sync_terminal_cursor();
    emit(pending_);
    pending_.clear();
}

std::vector<std::string> TextScreen::rows() const {
    std::vector<std::string> result;
    for (const auto& cells : cells_) {
        std::string row(cells.data(), kColumns);
        // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        result.push_back(row);
    }
    return result;
}

std::string TextScreen::text() const {
    std::vector<std::string> all = rows();
    while (!all.empty() && all.back().empty()) all.pop_back();
    std::string joined;
    for (const auto& row : all) joined += row + "\n";
    return joined;
}

}  // namespace pckit

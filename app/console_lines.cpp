/*
 * Turns a character stream with in-place rewriting into finished lines. feed() edits line_ at
 * column_ as a screen would, and a newline sends the result to the sink and the listener.
 * show_partial() may print a line's start early, and shown_ keeps it from being printed twice.
 */
#include "app/console_lines.h"

namespace app {

void ConsoleLines::feed(std::string_view text) {
    for (char c : text) {
        if (c == '\n') {
            end_line();
        } else if (c == '\r') {
            // Erases nothing: "100%\r50%" ends as "50%%".
            column_ = 0;
        } else if (c == '\b') {
            if (column_ > 0) --column_;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            if (column_ < line_.size()) line_[column_] = c;
            else line_ += c;
            ++column_;
        }
    }
}

void ConsoleLines::move_to_column(std::size_t column) {
    if (column > line_.size()) line_.resize(column, ' ');
    column_ = column;
}

void ConsoleLines::end_line() {
    auto trimmed = [](std::string text) {
        // For an all-blank line npos + 1 wraps to 0, so everything is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    };
    if (out_) {
        if (!shown_.empty() && line_.compare(0, shown_.size(), shown_) == 0) {
            out_(trimmed(line_.substr(shown_.size())));
        } else {
            if (!shown_.empty()) out_("\n");  // the shown start was rewritten: the line again, whole
            out_(trimmed(line_));
        }
        out_("\n");
    }
    if (listener_) listener_(trimmed(line_));
    line_.clear();
    column_ = 0;
    shown_.clear();
}

void ConsoleLines::show_partial() {
    // Nothing new to add, or the shown start was rewritten, which end_line() settles.
    if (line_.size() <= shown_.size() || line_.compare(0, shown_.size(), shown_) != 0) return;
    if (out_) out_(std::string_view(line_).substr(shown_.size()));
    shown_ = line_;
}

void ConsoleLines::finish() {
    if (!line_.empty() || !shown_.empty()) end_line();
}

}  // namespace app

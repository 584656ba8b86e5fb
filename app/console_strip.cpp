#include "app/console_strip.h"

#include <algorithm>

namespace app {

namespace {

// `line` in pieces of at most `width` characters, broken after a blank
// where there is one; a piece that goes on is indented by two.
void wrap(const std::string& line, std::size_t width, std::vector<std::string>& out) {
    std::string rest = line;
    std::string indent;
    while (indent.size() + rest.size() > width) {
        std::size_t room = width - indent.size();
        std::size_t cut = rest.rfind(' ', room);
        if (cut == std::string::npos || cut == 0) cut = room;
        out.push_back(indent + rest.substr(0, cut));
        rest = rest.substr(cut);
        rest.erase(0, rest.find_first_not_of(' '));
        indent = "  ";
    }
    out.push_back(indent + rest);
}

std::string at_row(int row) { return "\x1b[" + std::to_string(row) + ";1H\x1b[2K"; }

}  // namespace

std::string ConsoleStrip::draw(int rows, int columns, bool cleared) {
    if (cleared) drawn_ = 0;
    const int room = std::max(rows - (kFirstRow - 1), 0);
    // The last column is left alone: a terminal wraps after it.
    const std::size_t width = static_cast<std::size_t>(std::max(columns - 1, 20));
    std::vector<std::string> lines;
    for (const std::string& note : notes_) wrap(note, width, lines);
    if (!waiting_.empty()) wrap(waiting_, width, lines);
    if (!finished_.empty()) {
        lines.push_back("So far (position, model, revision before, outcome):");
        for (const std::string& drive : finished_) wrap("  " + drive, width, lines);
    }
    // With too little room the newest lines stay.
    if (lines.size() > static_cast<std::size_t>(room)) lines.erase(lines.begin(), lines.end() - room);
    const int filled = static_cast<int>(lines.size());
    // Rows past the terminal's last are not there to clear.
    const int touched = std::min(std::max(filled, drawn_), room);
    drawn_ = filled;
    if (touched == 0) return "";
    std::string out = "\x1b" "7";  // the screen's cursor, kept
    for (int row = 0; row < touched; ++row) {
        out += at_row(kFirstRow + row);
        if (row < filled) out += lines[static_cast<std::size_t>(row)];
    }
    out += "\x1b" "8";
    return out;
}

}  // namespace app

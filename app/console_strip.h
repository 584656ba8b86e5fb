// Lines kept below the program's 80x25 screen on a terminal that has rows
// to spare: what the program's screen does not keep (the result of each
// drive, which the next cycle clears away; the notes on what QEMU cannot
// model, printed before the screen was drawn over them; that the program
// is waiting out a time limit). Row 26 stays blank; the lines start at row
// 27, each cut into pieces that fit the terminal's width.
#pragma once

#include <string>
#include <vector>

namespace app {

class ConsoleStrip {
public:
    static constexpr int kFirstRow = 27;  // 1-based; row 26 keeps the screen apart

    void set_notes(std::vector<std::string> notes) { notes_ = std::move(notes); }
    void set_waiting(std::string line) { waiting_ = std::move(line); }
    void set_finished(std::vector<std::string> lines) { finished_ = std::move(lines); }

    // The terminal sequences that draw the strip on a terminal of `rows` by
    // `columns` and clear what an earlier draw left below it, the cursor
    // left where it was; empty when there is nothing to draw or no room.
    // `cleared`: the terminal was cleared since the last draw.
    std::string draw(int rows, int columns, bool cleared);
    // The rows the last draw filled, from kFirstRow on.
    int drawn_rows() const { return drawn_; }

private:
    std::vector<std::string> notes_;
    std::string waiting_;
    std::vector<std::string> finished_;
    int drawn_ = 0;
};

}  // namespace app

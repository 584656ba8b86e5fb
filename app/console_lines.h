// The console stream as finished lines: progress counters rewritten in
// place with "\b" and "\r" end up as the line shows them last, the way a
// log reader wants them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace app {

class ConsoleLines {
public:
    using Sink = std::function<void(std::string_view)>;

    // `out` receives text to print: whole lines, and the start of a line
    // shown early by show_partial().
    explicit ConsoleLines(Sink out) : out_(std::move(out)) {}

    void feed(std::string_view text);
    // The program moved the cursor within the line (0-based column): what
    // follows overwrites from there, as on the screen.
    void move_to_column(std::size_t column);
    // Shows the line as it stands now (a prompt before the program waits
    // for keys), without ending it.
    void show_partial();
    // Ends an unfinished last line.
    void finish();

    // Called with every finished line, trailing blanks dropped.
    void on_line(std::function<void(std::string_view)> listener) { listener_ = std::move(listener); }

private:
    void end_line();

    Sink out_;
    std::function<void(std::string_view)> listener_;
    std::string line_;
    std::size_t column_ = 0;
    std::string shown_;  // what show_partial() already printed of this line
};

}  // namespace app

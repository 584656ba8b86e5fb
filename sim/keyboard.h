// The keyboard of the simulated PC.
//
// Keys in the buffer are there now (kbhit sees them). Scripted input is typed
// one line at a time, when the program asks for line input and the buffer is
// empty, the way an operator answers a prompt. When both are used up the
// input has ended: line input reads end of file, and nothing ever waits.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace sim {

class Keyboard {
public:
    // Where scripted lines come from: returns false when there are no more.
    using LineSource = std::function<bool(std::string&)>;

    void press(std::string_view keys) { buffer_.insert(buffer_.end(), keys.begin(), keys.end()); }
    void set_script(std::string_view keys) { source_ = script_lines(keys); }  // typed line by line on demand
    // `keys` split after every line end (CR or LF), a line each call; a last
    // line without one is given as it is; then false: the input ends.
    static LineSource script_lines(std::string_view keys);
    void set_line_source(LineSource source) { source_ = std::move(source); }

    bool key_waiting() const { return !buffer_.empty(); }
    // The next key; when the buffer is empty, the script's next line is
    // typed first. -1 at end of input.
    int read_key();

    std::size_t keys_left() const { return buffer_.size(); }

private:
    bool type_next_line();

    std::deque<char> buffer_;
    LineSource source_;
};

}  // namespace sim

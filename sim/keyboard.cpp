#include "sim/keyboard.h"

#include <memory>

namespace sim {

Keyboard::LineSource Keyboard::script_lines(std::string_view keys) {
    auto lines = std::make_shared<std::deque<std::string>>();
    std::string current;
    for (char c : keys) {
        current += c;
        if (c == '\r' || c == '\n') {
            lines->push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) lines->push_back(current);
    return [lines](std::string& line) {
        if (lines->empty()) return false;
        line = lines->front();
        lines->pop_front();
        return true;
    };
}

bool Keyboard::type_next_line() {
    std::string line;
    if (!source_ || !source_(line)) return false;
    press(line);
    return true;
}

int Keyboard::read_key() {
    while (buffer_.empty())
        if (!type_next_line()) return -1;
    unsigned char key = static_cast<unsigned char>(buffer_.front());
    buffer_.pop_front();
    return key;
}

}  // namespace sim

#include "sim/keyboard.h"

#include <memory>

namespace sim {

void Keyboard::set_script(std::string_view keys) {
    // Split after every line end; a last line without one is typed as it is.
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
    source_ = [lines](std::string& line) {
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
    if (buffer_.empty() && !type_next_line()) return -1;
    if (buffer_.empty()) return -1;
    unsigned char key = static_cast<unsigned char>(buffer_.front());
    buffer_.pop_front();
    return key;
}

bool Keyboard::read_line(std::string& line, const std::function<void(std::string_view)>& echo) {
    line.clear();
    for (;;) {
        if (buffer_.empty() && !type_next_line()) return !line.empty();
        if (buffer_.empty()) continue;
        char key = buffer_.front();
        buffer_.pop_front();
        if (key == '\r' || key == '\n') {
            echo("\r\n");
            return true;
        }
        if (key == '\b') {
            if (!line.empty()) {
                line.pop_back();
                echo("\b \b");
            }
            continue;
        }
        // DOS line input takes printable keys only; control keys and the NUL
        // of extended keys are not stored.
        if (static_cast<unsigned char>(key) < 0x20 || key == 0x7F) continue;
        line += key;
        echo(std::string_view(&key, 1));
    }
}

}  // namespace sim

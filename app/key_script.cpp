#include "app/key_script.h"

#include <deque>
#include <memory>
#include <string>

namespace app {

LineSource script_lines(std::string_view keys) {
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

}  // namespace app

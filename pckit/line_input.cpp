/*
 * Builds one line from single keys, echoing each change to the screen, until Enter or the end of
 * input.
 */
#include "pckit/line_input.h"

namespace pckit {

bool read_dos_line(std::string& line, const std::function<int()>& next_key, TextScreen& screen) {
    line.clear();
    for (;;) {
        int key = next_key();
        if (key < 0) return !line.empty();
        if (key == '\r' || key == '\n') {
            screen.write("\r\n");
            return true;
        }
        if (key == '\b') {
            if (!line.empty()) {
                line.pop_back();
                // "\b" only moves the cursor, so a blank overwrites the character and a second
                // "\b" steps back onto it.
                screen.write("\b \b");
            }
            continue;
        }
        if (key < 0x20 || key == 0x7F) continue;
        char typed = static_cast<char>(key);
        line += typed;
        screen.write(std::string_view(&typed, 1));
    }
}

}  // namespace pckit

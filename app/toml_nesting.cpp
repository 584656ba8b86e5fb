#include "app/toml_nesting.h"

#include <vector>

namespace app {

namespace {

// What a key is made of, or may be: bytes past ASCII count, so that no
// reading of the parser's can make a key of them that nests deeper.
bool key_character(char c) {
    return (static_cast<unsigned char>(c) & 0x80) != 0 || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == ' ' || c == '\t';
}

// Past the string that starts at `at` (a quote); text.size() when it does not end.
std::size_t past_string(std::string_view text, std::size_t at, std::size_t& line) {
    const char quote = text[at];
    const bool basic = quote == '"';
    const bool multi = text.substr(at, 3) == std::string_view(basic ? "\"\"\"" : "'''");
    std::size_t i = at + (multi ? 3 : 1);
    while (i < text.size()) {
        char c = text[i];
        if (basic && c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
            i += 2;
            continue;
        }
        if (c == '\n') {
            if (!multi) return i;  // the parser refuses it; the line goes on as text
            ++line;
        }
        if (c == quote && (!multi || text.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''"))) {
            i += multi ? 3 : 1;
            // A multi-line string may end in up to two more quotes of its own.
            while (multi && i < text.size() && text[i] == quote) ++i;
            return i;
        }
        ++i;
    }
    return text.size();
}

}  // namespace

std::size_t line_nesting_past(std::string_view text, std::size_t most) {
    std::vector<std::size_t> open;  // the levels each open array or inline table adds
    std::size_t open_levels = 0;
    std::size_t header = 0;       // the parts of the last table header
    std::size_t dots = 0;         // in the key (or value) being read
    std::size_t key_dots = 0;     // of the key whose value comes next
    bool in_header = false;
    bool after_equals = false;    // in a statement at the top, past its '='
    std::size_t line = 1;

    auto too_deep = [&] {
        std::size_t levels = in_header ? dots + 1 : header + open_levels + dots + 1;
        return levels > most;
    };

    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        switch (c) {
        case '#':
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        case '"':
        case '\'':
            i = past_string(text, i, line);
            continue;
        case '\n':
            ++line;
            dots = 0;
            key_dots = 0;
            if (open.empty()) after_equals = false;
            break;
        case '=':
            key_dots = dots;
            dots = 0;
            if (open.empty()) after_equals = true;
            break;
        case '.':
            ++dots;
            if (too_deep()) return line;
            break;
        case '[':
        case '{':
            if (c == '[' && open.empty() && !after_equals) {
                if (!in_header) {
                    in_header = true;
                    dots = 0;
                }
                break;
            }
            open.push_back(key_dots + 1);
            open_levels += key_dots + 1;
            key_dots = 0;
            dots = 0;
            if (too_deep()) return line;
            break;
        case ']':
        case '}':
            if (in_header) {
                header = dots + 1;
                in_header = false;
            } else if (!open.empty()) {
                open_levels -= open.back();
                open.pop_back();
            }
            dots = 0;
            key_dots = 0;
            break;
        default:
            if (!in_header && !key_character(c)) {
                dots = 0;
                if (c == ',') key_dots = 0;
            }
            break;
        }
        ++i;
    }
    return 0;
}

}  // namespace app

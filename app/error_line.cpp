/*
 * Copies the message piece by piece into one output line, shortening what is too long on the way.
 * A piece is either a quoted value or a word with the one delimiter after it. The whole line is
 * measured once more at the end, since many short values can still add up.
 */
#include "app/error_line.h"

#include <algorithm>

namespace app {

namespace {

constexpr std::string_view kPrefix = "cdrwupd: ";

// At most `bytes` of `text`, never ending inside a UTF-8 character.
std::string_view head(std::string_view text, std::size_t bytes) {
    // Past this return text[bytes] exists: it is the first byte cut off, and while it is a
    // continuation byte the cut moves back to the start of that character.
    if (text.size() <= bytes) return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
    return text.substr(0, bytes);
}

std::string length_of(std::string_view text) { return " (" + std::to_string(text.size()) + " bytes)"; }

}  // namespace

std::string error_line(std::string_view message) {
    std::string line;
    if (!message.starts_with(kPrefix)) line = kPrefix;
    for (std::size_t i = 0; i < message.size();) {
        if (message[i] == '"') {
            std::size_t close = message.find('"', i + 1);
            // A quote without a partner takes the rest of the message as its value.
            std::string_view value = message.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
            std::size_t next = close == std::string_view::npos ? message.size() : close + 1;
            if (value.size() > kShownValueBytes)
                line += "\"" + std::string(head(value, kShownValueBytes)) + "…\"" + length_of(value);
            else
                line += message.substr(i, next - i);
            i = next;
            continue;
        }
        // A word ends at a blank or at the punctuation that follows a value.
        std::size_t end = std::min(message.find_first_of(" \":;,", i), message.size());
        std::string_view word = message.substr(i, end - i);
        if (word.size() > kShownValueBytes) line += std::string(head(word, kShownValueBytes)) + "…" + length_of(word);
        else line += word;
        // A quote is left for the next turn, which reads it as the start of a value. Any other
        // delimiter is taken here, so the loop advances even when the word is empty.
        if (end < message.size() && message[end] != '"') line += message[end++];
        i = end;
    }
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (line.size() > kErrorLineBytes) line = std::string(head(line, kErrorLineBytes)) + "…" + length_of(line);
    return line;
}

}  // namespace app

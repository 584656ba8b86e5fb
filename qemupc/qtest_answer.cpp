/*
 * Turns one line from QEMU into a QtestAnswer, or into an error text when the line breaks the
 * protocol. The parser picks the form by its leading word, and the number helpers then check every
 * character, so a sign, a space or a trailing letter refuses the line. Nothing is kept from one
 * line to the next.
 */
#include "qemupc/qtest_answer.h"

#include <cstdio>

namespace qemupc {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" and one to eight hex digits: a port read answers at most 32 bits.
bool parse_hex(std::string_view text, std::uint32_t& value) {
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    value = 0;
    for (char c : text.substr(2)) {
        int digit = hex_digit(c);
        if (digit < 0) return false;
        // The length check lets in eight digits at most, so no set bit is shifted out. "0x1F"
        // gives 1, then 1 * 16 + 15 = 31.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// A line number as QEMU prints it: decimal, no sign, below 256 (QEMU's limit).
bool parse_irq(std::string_view text, int& irq) {
    // Three digits stop at 999, which cannot overflow; "256" gets through the loop and fails at
    // the return.
    if (text.empty() || text.size() > 3) return false;
    irq = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        irq = irq * 10 + (c - '0');
    }
    return irq < 256;
}

}  // namespace

std::string quoted(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, or a byte from 0x80 up would be negative where char is signed and print as
        // more than two hex digits.
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    // The cut counts bytes of the input, so 60 control bytes still become 240 characters.
    out += text.size() > kShown ? "\"..." : "\"";
    return out;
}

bool parse_answer(std::string_view line, QtestAnswer& answer, std::string& error) {
    // A reused answer must not carry a value or reason over from an earlier line. After a false
    // return it may be partly filled, so go by the result first.
    answer = QtestAnswer{};
    if (line.size() > kMaxAnswerLine) {
        error = "a line of " + std::to_string(line.size()) + " bytes";
        return false;
    }
    if (line == "OK") return true;
    if (line.starts_with("OK ")) {
        answer.has_value = parse_hex(line.substr(3), answer.value);
        if (!answer.has_value) error = "an OK with no hex value: " + quoted(line);
        return answer.has_value;
    }
    if (line == "FAIL" || line.starts_with("FAIL ")) {
        answer.kind = QtestAnswer::Kind::Fail;
        // A bare "FAIL" is four bytes long, and substr(5) on it would throw; substr(4) gives an
        // empty reason.
        answer.reason = std::string(line.substr(line.size() > 4 ? 5 : 4));
        return true;
    }
    for (auto [prefix, kind] : {std::pair{std::string_view("IRQ raise "), QtestAnswer::Kind::IrqRaise},
                                std::pair{std::string_view("IRQ lower "), QtestAnswer::Kind::IrqLower}}) {
        if (!line.starts_with(prefix)) continue;
        answer.kind = kind;
        if (parse_irq(line.substr(prefix.size()), answer.irq)) return true;
        error = "an interrupt line with no line number: " + quoted(line);
        return false;
    }
    error = "a line outside the protocol: " + quoted(line);
    return false;
}

}  // namespace qemupc

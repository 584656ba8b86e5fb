// One line that QEMU sends back over its qtest protocol.
//
// Every command gets one answer, "OK" (with a value for a read) or "FAIL"
// with a reason; between answers QEMU may send "IRQ raise N" / "IRQ lower N"
// for an interrupt line it was told to report. Anything else is not QEMU
// speaking the protocol, and the reader says what is wrong with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qemupc {

struct QtestAnswer {
    enum class Kind { Ok, Fail, IrqRaise, IrqLower };
    Kind kind = Kind::Ok;
    bool has_value = false;  // Ok: a read's "OK 0x...."
    std::uint32_t value = 0;
    int irq = -1;            // IrqRaise / IrqLower: the line number
    std::string reason;      // Fail: QEMU's text
};

// The longest line the reader takes; QEMU's answers to port commands are a
// few bytes.
constexpr std::size_t kMaxAnswerLine = 1024;

// `line` without its line end. False, with `error` saying why, for a line the
// protocol does not allow.
bool parse_answer(std::string_view line, QtestAnswer& answer, std::string& error);

// `text` quoted for a message, control bytes as \xNN, cut to a readable length.
std::string quoted(std::string_view text);

}  // namespace qemupc

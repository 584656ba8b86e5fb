#include "qemupc/qtest_link.h"

#include <cstdio>
#include <string>

#include "qemupc/qtest_answer.h"

namespace qemupc {

namespace {

// An answer comes after at most a change or two of each interrupt line; a
// peer that sends line changes without end must not keep the run waiting.
constexpr int kMaxIrqLinesPerAnswer = 64;

std::string hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

void QtestLink::intercept_irqs() { exchange("irq_intercept_in ioapic", false, 0); }

std::uint8_t QtestLink::inb(std::uint16_t port) {
    return static_cast<std::uint8_t>(exchange("inb " + hex(port), true, 0xFF));
}

std::uint16_t QtestLink::inw(std::uint16_t port) {
    return static_cast<std::uint16_t>(exchange("inw " + hex(port), true, 0xFFFF));
}

void QtestLink::outb(std::uint16_t port, std::uint8_t value) { exchange("outb " + hex(port) + " " + hex(value), false, 0); }

void QtestLink::outw(std::uint16_t port, std::uint16_t value) {
    exchange("outw " + hex(port) + " " + hex(value), false, 0);
}

std::uint32_t QtestLink::exchange(const std::string& command, bool wants_value, std::uint32_t largest) {
    ++commands_;
    qemu_.send(command + "\n");
    for (int irq_lines = 0;; ++irq_lines) {
        if (irq_lines > kMaxIrqLinesPerAnswer)
            throw QemuError("QEMU sent more than " + std::to_string(kMaxIrqLinesPerAnswer) +
                            " interrupt-line changes without answering \"" + command + "\"");
        std::string line = qemu_.read_line(limit_);
        QtestAnswer answer;
        std::string error;
        if (!parse_answer(line, answer, error)) throw QemuError("QEMU answered \"" + command + "\" with " + error);
        switch (answer.kind) {
        case QtestAnswer::Kind::IrqRaise:
        case QtestAnswer::Kind::IrqLower:
            if (on_irq_) on_irq_(answer.irq, answer.kind == QtestAnswer::Kind::IrqRaise);
            continue;
        case QtestAnswer::Kind::Fail:
            throw QemuError("QEMU refused \"" + command + "\": " + quoted(answer.reason));
        case QtestAnswer::Kind::Ok:
            if (answer.has_value != wants_value || answer.value > largest)
                throw QemuError("QEMU answered \"" + command + "\" with " + quoted(line));
            return answer.value;
        }
    }
}

}  // namespace qemupc

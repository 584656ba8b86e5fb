/*
 * Sends port commands as text lines and returns what QEMU answers, one command at a time. The port
 * methods differ only in the text, in whether a value is due and in the largest value allowed;
 * exchange does the rest. It reads lines until an OK, hands interrupt-line changes to the callback
 * on the way and throws QemuError for any other outcome. The time spent adds up from command to
 * command, which is how one limit covers a whole run.
 */
#include "qemupc/qtest_link.h"

#include <cstdio>
#include <optional>
#include <string>

#include "qemupc/qtest_answer.h"

namespace qemupc {

namespace {

// An answer comes after at most a change or two of each interrupt line; a
// peer that sends line changes without end must not keep the run waiting.
constexpr int kMaxIrqLinesPerAnswer = 64;

// "500 ms", or "30 s" for whole seconds.
std::string duration_text(std::chrono::milliseconds limit) {
    // 30000 ms reads "30 s", while 1500 ms stays "1500 ms".
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

std::string hex(std::uint32_t value) {
    // "0x", eight digits and the terminating null need 11 bytes.
    char text[12];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

}  // namespace

void QtestLink::intercept_irqs() { exchange("irq_intercept_in ioapic", false, 0); }

std::uint8_t QtestLink::inb(std::uint16_t port) {
    // The bound of 0xFF is checked before the value comes back, so the cast drops no bits.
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
    using std::chrono::steady_clock;
    ++commands_;
    const steady_clock::time_point start = steady_clock::now();
    const steady_clock::duration left = total_limit_ - waited_;
    qemu_.send(command + "\n");
    for (int irq_lines = 0;; ++irq_lines) {
        // The count is checked before each read, so 65 changes have reached the callback when this
        // throws.
        if (irq_lines > kMaxIrqLinesPerAnswer)
            throw QemuError("QEMU sent more than " + std::to_string(kMaxIrqLinesPerAnswer) +
                            " interrupt-line changes without answering \"" + command + "\"");
        auto spent = steady_clock::now() - start;
        // Rounded up, so that a last 0.3 ms waits 1 ms instead of becoming a poll that does not
        // wait.
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(left - spent);
        // Settled before the read, so the message names the limit that cut the wait: with 200 ms
        // of the run left and an answer limit of 500 ms, it is the run's.
        bool answer_limited = wait >= limit_;
        std::optional<std::string> line =
            spent >= left ? std::nullopt : qemu_.read_line(answer_limited ? limit_ : wait);
        if (!line) {
            if (answer_limited) throw QemuError("QEMU did not answer within " + duration_text(limit_));
            throw QemuError("QEMU took more than " + duration_text(total_limit_) +
                            " to answer, its time limit for the run");
        }
        QtestAnswer answer;
        std::string error;
        if (!parse_answer(*line, answer, error)) throw QemuError("QEMU answered \"" + command + "\" with " + error);
        switch (answer.kind) {
        case QtestAnswer::Kind::IrqRaise:
        case QtestAnswer::Kind::IrqLower:
            // The answer to this command is still due here. A callback that sent a command on this
            // link would take that answer for its own.
            if (on_irq_) on_irq_(answer.irq, answer.kind == QtestAnswer::Kind::IrqRaise);
            continue;
        case QtestAnswer::Kind::Fail:
            throw QemuError("QEMU refused \"" + command + "\": " + quoted(answer.reason));
        case QtestAnswer::Kind::Ok:
            // An OK without a value leaves value at 0, which passes a bound of 0 for the writes.
            if (answer.has_value != wants_value || answer.value > largest)
                throw QemuError("QEMU answered \"" + command + "\" with " + quoted(*line));
            // Counts from before the send, so time spent in the callback is charged to the run as
            // well.
            waited_ += steady_clock::now() - start;
            return answer.value;
        }
    }
}

}  // namespace qemupc

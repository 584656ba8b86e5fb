// The qtest conversation with one QEMU: port commands out, answers in.
//
// Each command waits for its own answer; the interrupt lines QEMU reports on
// the way are handed to `on_irq` in the order they came, before the command
// returns, so the PC sees them where QEMU raised them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "qemupc/qemu_process.h"

namespace qemupc {

// How long QEMU may take answering, all the answers of a run together: a
// QEMU that takes just under the answer limit for each would otherwise keep
// a run going for days. The longest runs on QEMU's devices wait out the
// upgrade-mode entry of each chosen drive: a fraction of a second with
// repeats answered without QEMU (qemu_channel.h), some minutes a drive at
// the default port cycle when each goes to QEMU.
inline constexpr std::chrono::milliseconds kConversationLimit{std::chrono::hours(1)};

class QtestLink {
    // A century: any longer and the nanoseconds of the clock overflow.
    static constexpr std::chrono::milliseconds kLongestLimit{std::chrono::hours(24 * 365 * 100)};

public:
    // A line changed: (line number, level).
    using IrqSink = std::function<void(int, bool)>;

    // Each answer comes within `answer_limit`, and all of them within
    // `conversation_limit` in all, or the command throws QemuError.
    QtestLink(QtestPeer& qemu, std::chrono::milliseconds answer_limit,
              std::chrono::milliseconds conversation_limit = kConversationLimit)
        : qemu_(qemu), limit_(answer_limit), total_limit_(std::min(conversation_limit, kLongestLimit)) {}
    void on_irq(IrqSink sink) { on_irq_ = std::move(sink); }

    // Asks QEMU to report the interrupt lines that go into the I/O APIC.
    void intercept_irqs();

    std::uint8_t inb(std::uint16_t port);
    std::uint16_t inw(std::uint16_t port);
    void outb(std::uint16_t port, std::uint8_t value);
    void outw(std::uint16_t port, std::uint16_t value);

    std::uint64_t commands() const { return commands_; }

private:
    // Sends `command` and returns the value of its OK (`wants_value`), or 0.
    std::uint32_t exchange(const std::string& command, bool wants_value, std::uint32_t largest);

    QtestPeer& qemu_;
    std::chrono::milliseconds limit_;
    std::chrono::milliseconds total_limit_;
    std::chrono::steady_clock::duration waited_{};  // in the commands so far
    IrqSink on_irq_;
    std::uint64_t commands_ = 0;
};

}  // namespace qemupc

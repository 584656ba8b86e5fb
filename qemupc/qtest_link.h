// The qtest conversation with one QEMU: port commands out, answers in.
//
// Each command waits for its own answer; the interrupt lines QEMU reports on
// the way are handed to `on_irq` in the order they came, before the command
// returns, so the PC sees them where QEMU raised them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "qemupc/qemu_process.h"

namespace qemupc {

class QtestLink {
public:
    // A line changed: (line number, level).
    using IrqSink = std::function<void(int, bool)>;

    QtestLink(QemuProcess& qemu, std::chrono::milliseconds answer_limit) : qemu_(qemu), limit_(answer_limit) {}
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

    QemuProcess& qemu_;
    std::chrono::milliseconds limit_;
    IrqSink on_irq_;
    std::uint64_t commands_ = 0;
};

}  // namespace qemupc

// The two 8259A interrupt controllers of an AT, cascaded on IRQ 2.
//
// Edge-triggered as the BIOS programs them: a rising edge on a line sets its
// IRR bit even while the line is masked, and the request is delivered once
// the line is unmasked. Fully nested priority (IRQ 0 highest, the slave's
// lines in place of IRQ 2); a non-specific EOI ends the highest request in
// service.
//
// A PC that sees a device's interrupt as an event rather than a level (the
// real PC, which polls the drives) gives it as pulse_irq.
#pragma once

#include <cstdint>

namespace pckit {

class Pic8259 {
public:
    Pic8259(std::uint8_t vector_base, std::uint8_t mask) : vector_base_(vector_base), imr_(mask) {}

    void write_command(std::uint8_t value);  // port 0x20 / 0xA0
    void write_data(std::uint8_t value);     // port 0x21 / 0xA1
    std::uint8_t read_command() const { return read_isr_ ? isr_ : irr_; }
    std::uint8_t read_data() const { return imr_; }

    void set_line(int line, bool level);
    // The highest line whose request may interrupt now, or -1. `cascade` adds
    // a request on the cascade line (the slave's output, for the master).
    int pending(int cascade_line = -1) const;
    void acknowledge(int line);

    std::uint8_t irr() const { return irr_; }
    std::uint8_t isr() const { return isr_; }
    std::uint8_t imr() const { return imr_; }
    std::uint8_t vector_base() const { return vector_base_; }

private:
    std::uint8_t vector_base_;
    std::uint8_t imr_;
    std::uint8_t irr_ = 0;
    std::uint8_t isr_ = 0;
    std::uint8_t levels_ = 0;
    bool read_isr_ = false;
    int init_step_ = 0;  // ICW2..ICW4 still expected after an ICW1
    bool icw4_expected_ = false;
};

// The ports of the pair: command and data of the master, then of the slave.
constexpr std::uint16_t kMasterCommandPort = 0x20;
constexpr std::uint16_t kMasterDataPort = 0x21;
constexpr std::uint16_t kSlaveCommandPort = 0xA0;
constexpr std::uint16_t kSlaveDataPort = 0xA1;
constexpr std::uint8_t kNonSpecificEoi = 0x20;

constexpr bool is_pic_port(std::uint16_t port) {
    return port == kMasterCommandPort || port == kMasterDataPort || port == kSlaveCommandPort ||
           port == kSlaveDataPort;
}

class InterruptControllers {
public:
    // DOS leaves the timer, keyboard, cascade and fixed-disk lines open.
    static constexpr std::uint8_t kBootMasterMask = 0xB8;
    static constexpr std::uint8_t kBootSlaveMask = 0x8F;

    InterruptControllers() : master_(0x08, kBootMasterMask), slave_(0x70, kBootSlaveMask) {}

    std::uint8_t read(std::uint16_t port) const;
    void write(std::uint16_t port, std::uint8_t value);

    void set_irq(int irq, bool level);
    // One edge on the line: its request is latched, masked or not.
    void pulse_irq(int irq) {
        set_irq(irq, true);
        set_irq(irq, false);
    }
    // Asked after every bus access, so it is kept up to date on every change
    // instead of being worked out each time.
    bool request_pending() const { return request_pending_; }
    // Takes the highest pending request into service and returns its vector.
    std::uint8_t acknowledge();

    const Pic8259& master() const { return master_; }
    const Pic8259& slave() const { return slave_; }

private:
    void update() { request_pending_ = master_.pending(slave_.pending() >= 0 ? 2 : -1) >= 0; }

    Pic8259 master_;
    Pic8259 slave_;
    bool request_pending_ = false;
};

}  // namespace pckit

#include "pckit/interrupt_controllers.h"

namespace pckit {

namespace {

int lowest_bit(std::uint8_t bits) {
    for (int line = 0; line < 8; ++line)
        if (bits & (1u << line)) return line;
    return -1;
}

}  // namespace

void Pic8259::write_command(std::uint8_t value) {
    if (value & 0x10) {  // ICW1: start of initialisation
        init_step_ = 2;
        icw4_expected_ = value & 0x01;
        imr_ = 0;
        isr_ = 0;
        irr_ = 0;
        read_isr_ = false;
        return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
        if (value & 0x02) read_isr_ = value & 0x01;
        return;
    }
    // OCW2: end of interrupt.
    int code = value >> 5;
    if (code == 1) {  // non-specific EOI
        int line = lowest_bit(isr_);
        if (line >= 0) isr_ &= static_cast<std::uint8_t>(~(1u << line));
    } else if (code == 3) {  // specific EOI
        isr_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
    }
}

void Pic8259::write_data(std::uint8_t value) {
    switch (init_step_) {
    case 2:
        vector_base_ = value & 0xF8;
        init_step_ = 3;
        return;
    case 3:
        init_step_ = icw4_expected_ ? 4 : 0;
        return;
    case 4:
        init_step_ = 0;
        return;
    default:
        imr_ = value;
    }
}

void Pic8259::set_line(int line, bool level) {
    auto bit = static_cast<std::uint8_t>(1u << line);
    bool was = levels_ & bit;
    if (level && !was) irr_ |= bit;  // edge-triggered: latch the rising edge
    if (level) levels_ |= bit;
    else levels_ &= static_cast<std::uint8_t>(~bit);
}

int Pic8259::pending(int cascade_line) const {
    std::uint8_t requests = irr_ & static_cast<std::uint8_t>(~imr_);
    // The cascade request is not latched in irr_; the caller passes it anew each time, and the
    // mask applies to it too.
    if (cascade_line >= 0 && !(imr_ & (1u << cascade_line))) requests |= static_cast<std::uint8_t>(1u << cascade_line);
    int request = lowest_bit(requests);
    int in_service = lowest_bit(isr_);
    if (request < 0) return -1;
    if (in_service >= 0 && in_service <= request) return -1;
    return request;
}

void Pic8259::acknowledge(int line) {
    auto bit = static_cast<std::uint8_t>(1u << line);
    irr_ &= static_cast<std::uint8_t>(~bit);
    isr_ |= bit;
}

std::uint8_t InterruptControllers::read(std::uint16_t port) const {
    const Pic8259& pic = port & 0x80 ? slave_ : master_;
    return port & 1 ? pic.read_data() : pic.read_command();
}

void InterruptControllers::write(std::uint16_t port, std::uint8_t value) {
    Pic8259& pic = port & 0x80 ? slave_ : master_;
    if (port & 1) pic.write_data(value);
    else pic.write_command(value);
    update();
}

void InterruptControllers::set_irq(int irq, bool level) {
    if (irq >= 8) slave_.set_line(irq - 8, level);
    else master_.set_line(irq, level);
    update();
}

// Call only while request_pending() is true; otherwise line is -1, which is no valid shift count.
std::uint8_t InterruptControllers::acknowledge() {
    int slave_line = slave_.pending();
    int line = master_.pending(slave_line >= 0 ? 2 : -1);
    if (line == 2 && slave_line >= 0) {
        master_.acknowledge(2);
        slave_.acknowledge(slave_line);
        update();
        return static_cast<std::uint8_t>(slave_.vector_base() + slave_line);
    }
    master_.acknowledge(line);
    update();
    return static_cast<std::uint8_t>(master_.vector_base() + line);
}

}  // namespace pckit

#include "qemupc/qemu_channel.h"

#include "sim/ide_device.h"

namespace qemupc {

namespace {

constexpr std::size_t kAltStatusSlot = 8;
constexpr std::uint8_t kInterruptsDisabled = 0x02;  // nIEN of Device Control

}  // namespace

std::uint16_t QemuChannel::port(int reg) const {
    return reg == sim::ide::kControl ? control_ : static_cast<std::uint16_t>(base_ + reg);
}

void QemuChannel::forget() {
    known_ = 0;
    settled_ = false;
    last_write_reg_ = -1;
    ++changes_;
}

void QemuChannel::set_line(bool level) {
    if (level == line_) return;
    line_ = level;
    forget();
}

void QemuChannel::answered_by_qemu() {
    answering_here_ = false;
    if (standing_still_) {
        standing_still_ = false;
        if (standstill_) standstill_(false);
    }
}

void QemuChannel::answered_here() {
    if (!answering_here_) {
        answering_here_ = true;
        here_since_ns_ = clock_.now();
    } else if (!standing_still_ && standstill_ && clock_.now() - here_since_ns_ >= standstill_after_ns_) {
        standing_still_ = true;
        standstill_(true);
    }
}

std::uint8_t QemuChannel::read(int reg) {
    if (reg == sim::ide::kData) {
        // A byte of Data, like a word of it, may move QEMU's transfer on.
        forget();
        answered_by_qemu();
        return link_.inb(base_);
    }
    const std::size_t slot = reg == sim::ide::kControl ? kAltStatusSlot : static_cast<std::size_t>(reg);
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << slot);
    if (quiet() && (known_ & bit)) {
        answered_here();
        return value_[slot];
    }
    answered_by_qemu();
    const std::uint64_t changes = changes_;
    const std::uint8_t value = link_.inb(port(reg));
    if (reg == sim::ide::kStatus || reg == sim::ide::kControl) {
        // A line that moved on the way (this read's own lowering of it, or
        // an end of QEMU's work before it) is in the value already.
        if (value & sim::ide::kBsy) {
            forget();  // QEMU works on something: its registers may change
            return value;
        }
        settled_ = true;
    } else if (changes_ != changes || !settled_) {
        return value;
    }
    value_[slot] = value;
    known_ |= bit;
    return value;
}

void QemuChannel::write(int reg, std::uint8_t value) {
    if (reg == sim::ide::kDriveHead && last_write_reg_ == reg && last_write_value_ == value && last_write_quiet_ &&
        quiet()) {
        answered_here();
        return;
    }
    const bool was_quiet = quiet();
    forget();
    answered_by_qemu();
    const std::uint64_t changes = changes_;
    link_.outb(port(reg), value);
    if (reg == sim::ide::kControl) interrupts_enabled_ = (value & kInterruptsDisabled) == 0;
    last_write_reg_ = reg;
    last_write_value_ = value;
    last_write_quiet_ = was_quiet && changes_ == changes;
}

std::uint16_t QemuChannel::read_data() {
    forget();
    answered_by_qemu();
    return link_.inw(base_);
}

void QemuChannel::write_data(std::uint16_t value) {
    forget();
    answered_by_qemu();
    link_.outw(base_, value);
}

}  // namespace qemupc

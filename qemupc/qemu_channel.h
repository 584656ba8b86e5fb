// One IDE channel of QEMU's controller, as its ports answer over qtest,
// with repeats answered here.
//
// With QEMU's CPU stopped, the channel's registers change only when a port
// of the channel is accessed, or while QEMU works on a request by itself (a
// sector read, a soft reset): that shows BSY from the access that starts it
// to its end, and its end raises the line (with interrupts enabled; a soft
// reset raises none, its BSY is seen instead). A poll reads
// the same registers again and again with nothing between that changes
// them, and on QEMU each read is a round trip; while the channel is quiet
// a repeat is answered with what QEMU said the first time:
//
//   - quiet: since the last change (a write sent, a Data access, a move of
//     the line) a Status or Alternate Status read went to QEMU and showed
//     BSY clear, the line is low and the last Device Control write left
//     interrupts enabled (so an end of QEMU's own work cannot go unseen);
//     a Status that shows BSY forgets all;
//   - a read of registers 1 to 7 or of Alternate Status is answered here
//     when it is quiet and QEMU gave that register since the last change.
//     Reading Status lowers QEMU's line; with the line already low, which
//     quiet means, that changes nothing. Data reads always go to QEMU;
//   - a Drive/Head write that repeats the last write sent, with only reads
//     between, is not sent when the channel was quiet before that write
//     and is again: QEMU sets the selection from the value alone, so the
//     same write again leaves every register as it is.
//
// Everything else goes to QEMU.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "qemupc/qtest_link.h"
#include "sim/clock.h"

namespace qemupc {

// Whether a channel answers repeats itself (the normal way), or sends every
// access to QEMU (to compare the two).
enum class Repeats { AnsweredHere, AskQemu };

class QemuChannel {
public:
    // `clock` is the PC's, for how long the channel has stood still.
    QemuChannel(QtestLink& link, const sim::Clock& clock, std::uint16_t base, std::uint16_t control, bool line,
                Repeats repeats)
        : link_(link), clock_(clock), base_(base), control_(control), line_(line), repeats_(repeats) {}

    // `reg` as in sim/ide_device.h: 0 to 7 in the command block, or kControl.
    std::uint8_t read(int reg);
    void write(int reg, std::uint8_t value);
    std::uint16_t read_data();
    void write_data(std::uint16_t value);

    // QEMU's interrupt line for the channel, and its moves.
    bool line() const { return line_; }
    void set_line(bool level);

    // Told true once the program has polled the channel for `after_ns` of
    // virtual time with every access answered here (nothing it does changes
    // the channel: it waits out a time limit), and false at the next access
    // that goes to QEMU.
    void on_standstill(std::uint64_t after_ns, std::function<void(bool)> told) {
        standstill_after_ns_ = after_ns;
        standstill_ = std::move(told);
    }

private:
    static constexpr std::size_t kSlots = 9;  // registers 1 to 7, and Alternate Status at 8

    bool quiet() const { return settled_ && !line_ && interrupts_enabled_ && repeats_ == Repeats::AnsweredHere; }
    std::uint16_t port(int reg) const;
    void forget();
    void answered_by_qemu();
    void answered_here();

    QtestLink& link_;
    const sim::Clock& clock_;
    std::uint16_t base_;
    std::uint16_t control_;
    bool line_;
    Repeats repeats_;

    std::array<std::uint8_t, kSlots> value_{};
    std::uint16_t known_ = 0;         // bit per slot: value_ holds QEMU's answer since the last change
    bool settled_ = false;            // a Status read since the last change showed BSY clear
    bool interrupts_enabled_ = true;  // nIEN clear in the last Device Control write
    std::uint64_t changes_ = 0;       // forget() calls, to see one during an exchange
    int last_write_reg_ = -1;         // the last write sent, while nothing changed since; -1 none
    std::uint8_t last_write_value_ = 0;
    bool last_write_quiet_ = false;   // the channel was quiet when it was sent

    bool answering_here_ = false;     // the last access was answered here
    std::uint64_t here_since_ns_ = 0;  // from when
    std::uint64_t standstill_after_ns_ = 0;
    std::function<void(bool)> standstill_;
    bool standing_still_ = false;
};

}  // namespace qemupc

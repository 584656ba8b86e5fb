// The drive's side of the upgrade window: in upgrade mode the task-file
// registers carry one flash byte at a time. The address goes in through
// Features (A18, A17), Sector Count bit 7 (A16) and the two Cylinder
// registers; step codes go to Sector Count; the data byte passes through
// Sector Number. WindowDecoder follows those register writes the way the
// drive's loader takes them and says what each one did: nothing, latched an
// address, strobed a read or a write, or broke the protocol.
//
// It is written apart from the updater's own encoder on purpose, so that the
// simulated drive stays an independent check of it. It sits on the hot path
// of every simulated upgrade: small, header-defined, no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/ide_device.h"

namespace sim {

namespace window {
// Step codes, in Sector Count bits 6 to 0.
constexpr std::uint8_t kStepAddress = 0x15;  // an address phase begins: Cylinder High, then Cylinder Low
constexpr std::uint8_t kStepStrobe = 0x20;   // a strobe begins
constexpr std::uint8_t kStepRead = 0x08;     // after 0x20: read the latched byte into Sector Number
constexpr std::uint8_t kStepWrite1 = 0x40;   // after 0x20: a write strobe goes on
constexpr std::uint8_t kStepWrite2 = 0x42;
constexpr std::uint8_t kStepWrite3 = 0x01;   // the write reaches the chip
constexpr std::uint8_t kStepMask = 0x7F;
constexpr std::uint8_t kA16 = 0x80;          // Sector Count bit 7: A16 of the address
constexpr std::uint8_t kUpperAddressMask = 0x03;  // Features bits 1 and 0: A18 and A17
// The leave command's Sector Count (0x81 with 0x88): it reads as a read
// strobe with A16 set, and the loader takes it as one only in the middle of
// a strobe.
constexpr std::uint8_t kLeaveCount = 0x88;
}  // namespace window

// Where the window is in its protocol.
enum class WindowState : std::uint8_t {
    None,         // no address latched
    AddressCode,  // 0x15 written; Cylinder High comes next
    AddressHigh,  // Cylinder High written; Cylinder Low latches the address
    Latched,      // an address is latched: strobes may follow
    Strobe,       // 0x20 written: 0x08 reads, 0x40 goes on to a write
    Write40,
    Write42,
};

inline const char* window_state_name(WindowState state) {
    switch (state) {
    case WindowState::None: return "no address";
    case WindowState::AddressCode: return "address code";
    case WindowState::AddressHigh: return "address high";
    case WindowState::Latched: return "latched";
    case WindowState::Strobe: return "strobe";
    case WindowState::Write40: return "write 0x40";
    case WindowState::Write42: return "write 0x42";
    }
    return "?";
}

// The decoder's rule for each Sector Count write, worked out at compile time
// from the loader's protocol, so that a step is one look-up.
namespace window {

// None and Address first: step() tells them from the rest with one compare.
enum class StepAction : std::uint8_t { None, Address, AddressOutOfOrder, Read, Write, Fault };
struct StepRule {
    WindowState next;
    StepAction action;
};
constexpr int kStates = static_cast<int>(WindowState::Write42) + 1;
static_assert(kStates <= 8, "a rule keeps the next state in 3 bits");

constexpr bool latched_state(WindowState state) {
    return state == WindowState::Latched || state == WindowState::Strobe || state == WindowState::Write40 ||
           state == WindowState::Write42;
}

// The strobe steps in order: each code moves the window on from one state.
struct StrobeStep {
    std::uint8_t code;
    WindowState from;
    StepRule to;
};
constexpr std::array<StrobeStep, 5> kStrobeSteps = {{
    {kStepStrobe, WindowState::Latched, {WindowState::Strobe, StepAction::None}},
    {kStepRead, WindowState::Strobe, {WindowState::Latched, StepAction::Read}},
    {kStepWrite1, WindowState::Strobe, {WindowState::Write40, StepAction::None}},
    {kStepWrite2, WindowState::Write40, {WindowState::Write42, StepAction::None}},
    {kStepWrite3, WindowState::Write42, {WindowState::Latched, StepAction::Write}},
}};

// The loader's rule for a Sector Count write of `value` in `state`, with
// `latched_a16` the A16 of the latched address.
constexpr StepRule step_rule(WindowState state, std::uint8_t value, std::uint8_t latched_a16) {
    if (value == kLeaveCount && state != WindowState::Strobe) return {state, StepAction::None};
    const std::uint8_t code = value & kStepMask;
    const std::uint8_t a16 = value >> 7;
    if (code == kStepAddress) {
        const bool in_order = state == WindowState::None || state == WindowState::Latched;
        return {WindowState::AddressCode, in_order ? StepAction::Address : StepAction::AddressOutOfOrder};
    }
    // A strobe out of order is dropped but the latched address stays; an
    // address phase under way is dropped.
    const StepRule fault{latched_state(state) ? WindowState::Latched : WindowState::None, StepAction::Fault};
    // A16 of a strobe is always that of its address phase.
    if (!latched_state(state) || a16 != latched_a16) return fault;
    for (const StrobeStep& step : kStrobeSteps)
        if (code == step.code && state == step.from) return step.to;
    return fault;
}

// Packed one byte a rule (the next state in bits 2-0, the action above),
// indexed by latched A16, state and value: see rule_index().
using StepRules = std::array<std::uint8_t, 2 * 8 * 256>;
constexpr std::size_t rule_index(std::uint32_t latched_a16, WindowState state, std::uint8_t value) {
    return static_cast<std::size_t>(latched_a16) << 11 | static_cast<std::size_t>(state) << 8 | value;
}
constexpr StepRules make_step_rules() {
    StepRules rules{};
    for (std::uint32_t a16 = 0; a16 < 2; ++a16)
        for (int state = 0; state < kStates; ++state)
            for (int value = 0; value < 256; ++value) {
                const auto at_state = static_cast<WindowState>(state);
                const auto byte = static_cast<std::uint8_t>(value);
                const StepRule rule = step_rule(at_state, byte, static_cast<std::uint8_t>(a16));
                rules[rule_index(a16, at_state, byte)] =
                    static_cast<std::uint8_t>(static_cast<int>(rule.next) | static_cast<int>(rule.action) << 3);
            }
    return rules;
}
inline constexpr StepRules kStepRules = make_step_rules();

}  // namespace window

// What one register write did.
struct WindowEvent {
    enum class Kind : std::uint8_t {
        None,           // stored, nothing more
        Latched,        // an address phase ended: `address` is latched
        Read,           // a read strobe: the byte at `address` goes to Sector Number
        Write,          // a write strobe: one bus cycle of `data` at `address`
        OutOfProtocol,  // not a step the loader expects here (counted)
    };
    Kind kind = Kind::None;
    std::uint32_t address = 0;
    std::uint8_t data = 0;
};

// The last write the window counted as unexpected, for a failing check to print.
struct UnexpectedWrite {
    int reg = 0;
    std::uint8_t value = 0;
    WindowState state = WindowState::None;  // the window's state when it came
    bool busy = false;                      // it came while the drive was busy with a step
};

inline std::string describe(const UnexpectedWrite& write) {
    char text[96];
    std::snprintf(text, sizeof text, "%s = 0x%02X in state %s%s",
                  write.reg >= 0 && write.reg < 8 ? ide::kWriteNames[write.reg] : "register ?", write.value,
                  window_state_name(write.state), write.busy ? ", while busy with a step" : "");
    return text;
}

class WindowDecoder {
public:
    // A write to Features, Sector Count, Sector Number or a Cylinder register
    // that the device took with its window open.
    [[gnu::always_inline]] WindowEvent feed(int reg, std::uint8_t value) {
        switch (reg) {
        case ide::kFeatures: features_ = value; return {};
        case ide::kSectorNumber: data_ = value; return {};
        case ide::kCylinderHigh:
            cylinder_high_ = value;
            if (state_ == WindowState::AddressCode) state_ = WindowState::AddressHigh;
            else if (state_ == WindowState::AddressHigh) return fault(reg, value);
            return {};
        case ide::kCylinderLow:
            if (state_ == WindowState::AddressHigh) {
                latched_ = static_cast<std::uint32_t>((features_ & window::kUpperAddressMask) << 17 |
                                                      address_a16_ << 16 | cylinder_high_ << 8 | value);
                latched_rules_ = static_cast<std::uint16_t>(window::rule_index(address_a16_, WindowState::None, 0));
                state_ = WindowState::Latched;
                return {WindowEvent::Kind::Latched, latched_, 0};
            }
            if (state_ == WindowState::AddressCode) return fault(reg, value);
            return {};
        case ide::kSectorCount: return step(value);
        default: return {};
        }
    }

    // A write the device took with its window closed (another drive
    // selected, or not in upgrade mode): the register keeps it, no step.
    [[gnu::always_inline]] void hold(int reg, std::uint8_t value) {
        if (reg == ide::kFeatures) features_ = value;
        else if (reg == ide::kSectorNumber) data_ = value;
        else if (reg == ide::kCylinderHigh) cylinder_high_ = value;
    }

    // Sector Number now holds `byte`: the byte a read strobe fetched, or one
    // the device put there itself.
    void loaded(std::uint8_t byte) { data_ = byte; }

    // A write the device refused because it was still busy with a step.
    void refused(int reg, std::uint8_t value) { count(reg, value, true); }

    // The device dropped its place in the protocol (reset, restart, a new command).
    void forget() { state_ = WindowState::None; }

    // Whether feed(reg, value) would count as out of protocol; nothing changes.
    bool out_of_protocol(int reg, std::uint8_t value) const {
        WindowDecoder copy = *this;
        return copy.feed(reg, value).kind == WindowEvent::Kind::OutOfProtocol;
    }

    WindowState state() const { return state_; }
    std::uint8_t data() const { return data_; }
    std::uint64_t unexpected() const { return unexpected_; }
    const UnexpectedWrite& last_unexpected() const { return last_unexpected_; }

private:
    // A step code costs one table look-up: its rule for the state the
    // window is in, the code and the A16 of the latched address.
    WindowEvent step(std::uint8_t value) {
        const WindowState before = state_;
        const std::uint8_t rule = window::kStepRules[latched_rules_ | window::rule_index(0, before, value)];
        state_ = static_cast<WindowState>(rule & 7);
        const auto action = static_cast<window::StepAction>(rule >> 3);
        // Most steps only move the state on; an address code also keeps its
        // A16. Neither takes more than a compare, so that the step pattern
        // of the loader's cycles stays on one predictable branch.
        if (action <= window::StepAction::Address) {
            address_a16_ = action == window::StepAction::Address ? static_cast<std::uint8_t>(value >> 7) : address_a16_;
            return {};
        }
        if (action == window::StepAction::Write) return {WindowEvent::Kind::Write, latched_, data_};
        if (action == window::StepAction::Read) return {WindowEvent::Kind::Read, latched_, 0};
        // A step out of protocol: counted. An address code is taken even in
        // the middle of another step, with a complaint.
        count_in(before, ide::kSectorCount, value, false);
        if (action == window::StepAction::AddressOutOfOrder) address_a16_ = value >> 7;
        return {WindowEvent::Kind::OutOfProtocol, 0, 0};
    }

    // A write out of order is ignored: a strobe under way is dropped but the
    // latched address stays; an address phase under way is dropped.
    WindowEvent fault(int reg, std::uint8_t value) {
        count(reg, value, false);
        state_ = window::latched_state(state_) ? WindowState::Latched : WindowState::None;
        return {WindowEvent::Kind::OutOfProtocol, 0, 0};
    }

    void count(int reg, std::uint8_t value, bool busy) { count_in(state_, reg, value, busy); }
    void count_in(WindowState state, int reg, std::uint8_t value, bool busy) {
        ++unexpected_;
        last_unexpected_ = {reg, value, state, busy};
    }

    WindowState state_ = WindowState::None;
    std::uint8_t features_ = 0;
    std::uint8_t cylinder_high_ = 0;
    std::uint8_t data_ = 0;
    std::uint8_t address_a16_ = 0;  // A16 of the address phase under way
    std::uint32_t latched_ = 0;     // the latched flash address
    std::uint16_t latched_rules_ = 0;  // the part of kStepRules for the latched address's A16
    std::uint64_t unexpected_ = 0;
    UnexpectedWrite last_unexpected_;
};

}  // namespace sim

// An ATAPI drive on an IDE position: DEVICE RESET with the packet-device
// signature, the PACKET protocol with INQUIRY, TEST UNIT READY and START STOP
// UNIT, and, for a CD-RW drive, the vendor upgrade mode in which the task file
// becomes a byte window onto the drive's flash chip.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/clock.h"
#include "sim/flash_chip.h"
#include "sim/ide_device.h"
#include "sim/machine_config.h"
#include "sim/window_decoder.h"

namespace sim {

class AtapiDrive final : public IdeDevice {
public:
    // A "cdrw" drive carries `chip`; a "cdrom" drive has none and no upgrade mode.
    AtapiDrive(const DriveConfig& config, Clock& clock, std::unique_ptr<FlashChip> chip = nullptr);
    ~AtapiDrive() override;
    AtapiDrive(const AtapiDrive&) = delete;
    AtapiDrive& operator=(const AtapiDrive&) = delete;

    std::uint8_t read_register(int reg) override;
    void write_register(int reg, std::uint8_t value, bool selected) override;

    // The upgrade window is open: upgrade mode with no command running. A
    // write to Features, Sector Count, Sector Number or a Cylinder register
    // of the selected drive is then one window step, window_register(),
    // and a write strobe's byte goes to the chip by write_chip();
    // write_register() does both, and a decorator that wants to see what a
    // step did calls the two apart. The chip's write stays out of line: a
    // step that carries none then saves no registers for it.
    bool window_open() const { return window_open_; }
    static constexpr std::uint8_t kStepStatus = 0xD0;  // busy with a window step
    WindowEvent window_register(int reg, std::uint8_t value);
    [[gnu::noinline]] void write_chip(WindowEvent write) { chip_->write(write.address, write.data); }
    // Reading any register but Cylinder Low (whose read may end a data
    // block) changes nothing while the drive asks for no interrupt (a
    // Status read takes the request off).
    bool reads_change_nothing() const { return !irq_pending_; }
    std::uint16_t read_data() override;
    void write_data(std::uint16_t value) override;
    bool interrupt_pending() const override { return irq_wired_ && irq_pending_; }

    DriveType type() const { return type_; }
    bool in_upgrade_mode() const { return in_upgrade_; }
    FlashChip* chip() { return chip_.get(); }
    const FlashChip* chip() const { return chip_.get(); }
    int chip_row() const { return chip_row_; }
    int upgrade_entries() const { return entries_; }
    int upgrade_leaves() const { return leaves_; }
    // Window writes out of protocol or while busy with a step, and the last of them.
    std::uint64_t unexpected_window_cycles() const { return window_.unexpected(); }
    const UnexpectedWrite& last_unexpected_window_write() const { return window_.last_unexpected(); }
    // Interrupt requests raised, whether or not the line reaches the PC.
    std::uint64_t interrupt_requests() const { return interrupt_requests_; }

private:
    enum class Phase : std::uint8_t {
        Idle,
        Resetting,     // BSY after DEVICE RESET
        PacketAccept,  // BSY before the drive asks for the command packet
        PacketWanted,  // DRQ, interrupt reason 1: six words to come
        Executing,     // BSY: a packet command runs, or the next block is made ready
        DataIn,        // DRQ, interrupt reason 2: the host reads one block
        Entering,      // BSY: going into upgrade mode
        Restarting,    // BSY: the normal firmware starts again
    };

    // The phase and the mode change only here, so that window_open_ follows them.
    void set_phase(Phase phase) {
        phase_ = phase;
        window_open_ = in_upgrade_ && phase == Phase::Idle;
    }
    void set_upgrade_mode(bool on) {
        in_upgrade_ = on;
        window_open_ = on && phase_ == Phase::Idle;
    }
    // The status the host reads: the old phase while the drive has not yet
    // settled on the new one, busy while it takes a window step. The other
    // registers go by it: while it is not busy they read as the drive holds
    // them.
    std::uint8_t status_now() const {
        const std::uint64_t now = clock_.now();
        if (now < settle_until_) [[unlikely]] return settled_from_;
        return now < step_until_ ? kStepStatus : status_;
    }
    // The access the host just made changed the phase: `shown` stays on
    // view for the settle time.
    void settle_from(std::uint8_t shown) {
        if (settle_ns_ == 0) return;
        settled_from_ = shown;
        settle_until_ = clock_.now() + settle_ns_;
    }
    std::uint8_t ready_status() const {
        if (!in_upgrade_) return kReadyStatus;
        return faults_.window_never_ready ? kReadyStatus : kUpgradeReadyStatus;
    }
    void command(std::uint8_t value);
    bool take_command(std::uint8_t value);  // false: ignored, the drive is busy
    void device_reset();
    void abort_command();
    void begin_packet();
    void execute_packet();
    void present_next();
    void block_done();
    void enter_upgrade_mode();
    void leave_upgrade_mode();
    void signature();
    bool store_task_file(int reg, std::uint8_t value);  // false: not a task-file register
    std::size_t block_within_limit(std::size_t left) const;
    void raise_irq();
    void clear_irq();
    void on_timer();
    void schedule(Phase phase, std::uint64_t after_ns);

    static constexpr std::uint8_t kReadyStatus = ide::kDrdy | ide::kDsc;  // 0x50
    static constexpr std::uint8_t kUpgradeReadyStatus = 0x70;  // DRDY, DF, DSC: the window is ready
    static constexpr std::uint64_t kStepNs = 4 * kNsPerUs;  // the loader handling one step

    Clock& clock_;
    DriveType type_;
    bool packet_irq_;                  // the interrupt DRQ type: an interrupt with the packet DRQ
    std::uint64_t packet_latency_ns_;  // PACKET command to the packet DRQ
    std::uint64_t inquiry_delay_ns_;   // command packet to the first INQUIRY block
    bool irq_wired_;
    std::uint64_t settle_ns_;          // a command write or a block's end to a valid status
    std::unique_ptr<FlashChip> chip_;
    int chip_row_;
    std::vector<std::uint8_t> inquiry_;

    // This device's copy of the task file.
    std::uint8_t features_ = 0;
    std::uint8_t error_ = 0x01;
    std::uint8_t sector_count_ = 0;
    std::uint8_t sector_number_ = 0;
    std::uint8_t cylinder_low_ = 0;
    std::uint8_t cylinder_high_ = 0;
    std::uint8_t drive_head_ = 0;
    std::uint8_t status_ = 0x00;
    bool irq_pending_ = false;
    std::uint64_t settle_until_ = 0;  // the old phase is on view until then
    std::uint8_t settled_from_ = 0;   // the status of the old phase

    Phase phase_ = Phase::Idle;
    std::array<std::uint8_t, 12> packet_{};
    int packet_words_ = 0;
    std::uint32_t limit_ = 0;        // byte-count limit of the command
    const std::uint8_t* reply_ = nullptr;
    std::size_t reply_length_ = 0;
    std::size_t reply_at_ = 0;       // first byte of the current block
    std::size_t block_bytes_ = 0;
    std::size_t block_words_ = 0;    // words the host reads of the block
    std::size_t words_read_ = 0;
    bool check_condition_ = false;
    std::uint8_t sense_error_ = 0;

    bool in_upgrade_ = false;
    bool window_open_ = false;  // upgrade mode with no command running
    WindowDecoder window_;
    std::uint64_t step_until_ = 0;   // the window step shows busy until then

    int entries_ = 0;
    int leaves_ = 0;
    std::uint64_t interrupt_requests_ = 0;

    Timer timer_;

    // The drive's own faults; its counted faults are the chip's, which
    // counts them down.
    const DriveFaults faults_;
};

// The register paths are defined here, and always inlined, so that the
// channel's per-register paths fold them to the one register's work; the
// commands stay out of line.

[[gnu::always_inline]] inline std::uint8_t AtapiDrive::read_register(int reg) {
    std::uint8_t status = status_now();
    if (reg == ide::kControl) return status;
    if (status & ide::kBsy) {
        if (reg == ide::kStatus && irq_pending_) clear_irq();
        return status;
    }
    switch (reg) {
    case ide::kError: return error_;
    case ide::kSectorCount: return sector_count_;
    case ide::kSectorNumber: return sector_number_;
    case ide::kCylinderLow: {
        std::uint8_t value = cylinder_low_;
        // A block without a whole word is taken once the host has read its byte count.
        if (phase_ == Phase::DataIn && block_words_ == 0) block_done();
        return value;
    }
    case ide::kCylinderHigh: return cylinder_high_;
    case ide::kDriveHead: return drive_head_;
    case ide::kStatus:
        if (irq_pending_) clear_irq();
        return status;
    default: return 0xFF;
    }
}

[[gnu::always_inline]] inline void AtapiDrive::write_register(int reg, std::uint8_t value, bool selected) {
    switch (reg) {
    case ide::kCommand: command(value); return;
    case ide::kControl: return;
    case ide::kDriveHead: drive_head_ = value; return;
    default: break;
    }
    if (window_open_ && selected) {  // most writes of an upgrade
        const WindowEvent event = window_register(reg, value);
        if (event.kind == WindowEvent::Kind::Write) write_chip(event);
        return;
    }
    if (phase_ != Phase::Idle) return;  // a running command owns the task file
    if (!store_task_file(reg, value)) return;
    window_.hold(reg, value);
}

[[gnu::always_inline]] inline bool AtapiDrive::store_task_file(int reg, std::uint8_t value) {
    switch (reg) {
    case ide::kFeatures: features_ = value; return true;
    case ide::kSectorCount: sector_count_ = value; return true;
    case ide::kSectorNumber: sector_number_ = value; return true;
    case ide::kCylinderLow: cylinder_low_ = value; return true;
    case ide::kCylinderHigh: cylinder_high_ = value; return true;
    default: return false;
    }
}

[[gnu::always_inline]] inline WindowEvent AtapiDrive::window_register(int reg, std::uint8_t value) {
    if (clock_.now() < step_until_) {
        window_.refused(reg, value);  // the drive is still busy with the step before
        return {};
    }
    if (!store_task_file(reg, value)) return {};
    const WindowEvent event = window_.feed(reg, value);
    switch (event.kind) {
    case WindowEvent::Kind::Latched:
        status_ = ready_status();
        step_until_ = clock_.now() + kStepNs;
        break;
    case WindowEvent::Kind::Read:
        sector_number_ = chip_->read(event.address);
        window_.loaded(sector_number_);
        break;
    case WindowEvent::Kind::Write:  // the caller writes the chip
    case WindowEvent::Kind::None:
    case WindowEvent::Kind::OutOfProtocol: break;  // ignored; the decoder counted it
    }
    return event;
}

}  // namespace sim

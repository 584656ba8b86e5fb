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
    std::uint64_t unexpected_window_cycles() const { return unexpected_window_; }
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
    // Where the flash byte window is in its protocol.
    enum class Window : std::uint8_t {
        None,         // no address latched
        AddressCode,  // 0x15 written; Cylinder High comes next
        AddressHigh,  // Cylinder High written; Cylinder Low latches the address
        Latched,      // an address is latched: strobes may follow
        Strobe,       // 0x20 written: 0x08 reads, 0x40 goes on to a write
        Write40,
        Write42,
    };

    std::uint8_t status_now() const {
        return clock_.now() < step_until_ ? kStepStatus : status_;
    }
    std::uint8_t ready_status() const;
    void command(std::uint8_t value);
    void device_reset();
    void abort_command();
    void begin_packet();
    void execute_packet();
    void present_next();
    void block_done();
    void enter_upgrade_mode();
    void leave_upgrade_mode();
    void signature();
    void window_write(int reg, std::uint8_t value);
    void window_step(std::uint8_t value);
    void window_fault();
    void raise_irq();
    void clear_irq();
    void on_timer();
    void schedule(Phase phase, std::uint64_t after_ns);

    static constexpr std::uint8_t kStepStatus = 0xD0;  // busy with a window step

    Clock& clock_;
    DriveType type_;
    bool packet_irq_;                  // the interrupt DRQ type: an interrupt with the packet DRQ
    std::uint64_t packet_latency_ns_;  // PACKET command to the packet DRQ
    std::uint64_t inquiry_delay_ns_;   // command packet to the first INQUIRY block
    bool irq_wired_;
    bool window_never_ready_;
    bool ignore_leave_;
    bool oversize_block_;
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
    Window window_ = Window::None;
    std::uint8_t address_a16_ = 0;   // A16 of the address phase under way
    std::uint32_t latched_ = 0;      // the latched flash address
    std::uint64_t step_until_ = 0;   // the window step shows busy until then

    int entries_ = 0;
    int leaves_ = 0;
    std::uint64_t unexpected_window_ = 0;
    std::uint64_t interrupt_requests_ = 0;

    Timer timer_;
};

// The register paths are defined here so that the channel inlines them into
// every port access; the window's decode and the commands stay out of line.

inline std::uint8_t AtapiDrive::read_register(int reg) {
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

inline void AtapiDrive::write_register(int reg, std::uint8_t value, bool selected) {
    switch (reg) {
    case ide::kCommand: command(value); return;
    case ide::kControl: return;
    case ide::kDriveHead: drive_head_ = value; return;
    default: break;
    }
    if (phase_ != Phase::Idle) return;  // a running command owns the task file
    bool window = in_upgrade_ && selected;
    if (window && clock_.now() < step_until_) {
        ++unexpected_window_;  // the drive is still busy with the step before
        return;
    }
    switch (reg) {
    case ide::kFeatures: features_ = value; break;
    case ide::kSectorCount: sector_count_ = value; break;
    case ide::kSectorNumber: sector_number_ = value; break;
    case ide::kCylinderLow: cylinder_low_ = value; break;
    case ide::kCylinderHigh: cylinder_high_ = value; break;
    default: return;
    }
    if (window) window_write(reg, value);
}

}  // namespace sim

// An ATA hard disk as the discovery meets it: it knows none of the packet
// commands, so DEVICE RESET and every other command end aborted, and it never
// shows the packet-device signature. IDENTIFY DEVICE it answers, with its
// 512 bytes, as every ATA disk does.
//
// Every task-file write on its channel reaches it, so its registers are
// defined here, where the channel can inline them.
#pragma once

#include <cstdint>

#include "sim/ide_device.h"

namespace sim {

class AtaDisk final : public IdeDevice {
public:
    [[gnu::always_inline]] std::uint8_t read_register(int reg) override {
        switch (reg) {
        case ide::kError: return error_;
        case ide::kSectorCount: return sector_count_;
        case ide::kSectorNumber: return sector_number_;
        case ide::kCylinderLow: return cylinder_low_;
        case ide::kCylinderHigh: return cylinder_high_;
        case ide::kDriveHead: return drive_head_;
        case ide::kStatus:
            if (irq_pending_) {
                irq_pending_ = false;
                irq_changed();
            }
            return status_;
        case ide::kControl: return status_;
        default: return 0xFF;
        }
    }

    [[gnu::always_inline]] void write_register(int reg, std::uint8_t value, bool) override {
        switch (reg) {
        case ide::kFeatures: features_ = value; return;
        case ide::kSectorCount: sector_count_ = value; return;
        case ide::kSectorNumber: sector_number_ = value; return;
        case ide::kCylinderLow: cylinder_low_ = value; return;
        case ide::kCylinderHigh: cylinder_high_ = value; return;
        case ide::kDriveHead: drive_head_ = value; return;
        case ide::kCommand: command(value); return;
        default: return;
        }
    }

    std::uint16_t read_data() override {
        if (identify_words_left_ == 0) return 0x0000;
        const int word = kIdentifyWords - identify_words_left_;
        if (--identify_words_left_ == 0) status_ = kReadyStatus;
        return word == 0 ? kGeneralConfiguration : 0x0000;
    }
    void write_data(std::uint16_t) override {}
    bool interrupt_pending() const override { return irq_pending_; }

    std::uint64_t interrupt_requests() const { return interrupt_requests_; }

private:
    static constexpr int kIdentifyWords = 256;
    static constexpr std::uint16_t kGeneralConfiguration = 0x0040;  // IDENTIFY word 0: an ATA device, fixed
    static constexpr std::uint8_t kReadyStatus = 0x50;

    void command(std::uint8_t value);
    // DEVICE RESET is a packet command set's reset: this disk aborts it like any other.
    void abort_command();
    void raise_irq();

    // The task file as after power-on: the ATA signature, cylinders 0.
    std::uint8_t features_ = 0;
    std::uint8_t error_ = 0x01;
    std::uint8_t sector_count_ = 0x01;
    std::uint8_t sector_number_ = 0x01;
    std::uint8_t cylinder_low_ = 0x00;
    std::uint8_t cylinder_high_ = 0x00;
    std::uint8_t drive_head_ = 0;
    std::uint8_t status_ = kReadyStatus;
    bool irq_pending_ = false;
    int identify_words_left_ = 0;  // IDENTIFY DEVICE data the host has still to read
    std::uint64_t interrupt_requests_ = 0;
};

}  // namespace sim

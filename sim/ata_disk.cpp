#include "sim/ata_disk.h"

namespace sim {

std::uint8_t AtaDisk::read_register(int reg) {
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

void AtaDisk::write_register(int reg, std::uint8_t value, bool) {
    switch (reg) {
    case ide::kFeatures: features_ = value; return;
    case ide::kSectorCount: sector_count_ = value; return;
    case ide::kSectorNumber: sector_number_ = value; return;
    case ide::kCylinderLow: cylinder_low_ = value; return;
    case ide::kCylinderHigh: cylinder_high_ = value; return;
    case ide::kDriveHead: drive_head_ = value; return;
    case ide::kCommand:
        // DEVICE RESET is a packet command set's reset: this disk aborts it like any other.
        error_ = 0x04;
        status_ = 0x41;
        ++interrupt_requests_;
        if (!irq_pending_) {
            irq_pending_ = true;
            irq_changed();
        }
        return;
    default: return;
    }
}

}  // namespace sim

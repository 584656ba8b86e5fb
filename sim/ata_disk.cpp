#include "sim/ata_disk.h"

namespace sim {

void AtaDisk::abort_command() {
    error_ = 0x04;
    status_ = 0x41;
    ++interrupt_requests_;
    if (!irq_pending_) {
        irq_pending_ = true;
        irq_changed();
    }
}

}  // namespace sim

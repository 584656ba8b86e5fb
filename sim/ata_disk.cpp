#include "sim/ata_disk.h"

namespace sim {

void AtaDisk::command(std::uint8_t value) {
    identify_words_left_ = 0;
    if (value != ide::kCmdIdentifyDevice) {
        abort_command();
        return;
    }
    // The data is ready at once: DRQ, and the interrupt that announces it.
    error_ = 0x00;
    status_ = kReadyStatus | ide::kDrq;
    identify_words_left_ = kIdentifyWords;
    raise_irq();
}

void AtaDisk::abort_command() {
    error_ = 0x04;
    status_ = 0x41;
    raise_irq();
}

void AtaDisk::raise_irq() {
    ++interrupt_requests_;
    if (!irq_pending_) {
        irq_pending_ = true;
        irq_changed();
    }
}

}  // namespace sim

#include "pckit/bios.h"

#include "pckit/interrupt_controllers.h"
#include "pckit/kit_pc.h"

namespace pckit {

namespace {

// A hardware interrupt the BIOS does not serve just ends; the fixed-disk
// handlers also set the disk interrupt flag, as the AT BIOS does. They run on
// the PC that took the interrupt and reach its controllers through its
// ports, as BIOS code does.
void bios_master_irq() { KitPc::active()->outb(kMasterCommandPort, kNonSpecificEoi); }

void bios_slave_irq() {
    KitPc::active()->outb(kSlaveCommandPort, kNonSpecificEoi);
    KitPc::active()->outb(kMasterCommandPort, kNonSpecificEoi);
}

void bios_disk_irq() {
    KitPc* pc = KitPc::active();
    pc->poke_bios_data(kDiskInterruptFlag, 0xFF);
    pc->outb(kSlaveCommandPort, kNonSpecificEoi);
    pc->outb(kMasterCommandPort, kNonSpecificEoi);
}

}  // namespace

Bios::Bios() {
    for (int irq = 0; irq < 8; ++irq) vectors_[static_cast<std::size_t>(0x08 + irq)] = bios_master_irq;
    for (int irq = 8; irq < 16; ++irq) vectors_[static_cast<std::size_t>(0x70 + irq - 8)] = bios_slave_irq;
    vectors_[0x76] = bios_disk_irq;
    vectors_[0x77] = bios_disk_irq;
}

}  // namespace pckit

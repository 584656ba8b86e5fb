// Capture of the IDE interrupts: a handler of ours on the vector of each
// channel that has a drive, armed only while the packet engine waits.
#include "getver/getver.h"

namespace cdrw {

volatile BYTE cdrom_int;
volatile BYTE cdrom_int_flag;
BYTE primary_irq_trapped, secondary_irq_trapped;
InterruptHandler save_1st_irq, save_2nd_irq;
BYTE org_master_mask, org_slave_mask;

namespace {

// Whether the masks have been read in this run: before any discovery the
// end of the program must leave both mask registers alone.
bool masks_saved;

constexpr WORD kMasterCommand = 0x20;
constexpr WORD kMasterMask = 0x21;
constexpr WORD kSlaveCommand = 0xA0;
constexpr WORD kSlaveMask = 0xA1;
constexpr BYTE kEndOfInterrupt = 0x20;

const ide_int_struct* current_channel() {
    for (const ide_int_struct& row : ide_int_info)
        if (row.ide_port == ide_data_reg) return &row;
    return nullptr;
}

int current_vector() { return int_table[GetIRQ() & 15]; }

}  // namespace

void reset_irq_capture_state() {
    cdrom_int = 0;
    cdrom_int_flag = 0;
    primary_irq_trapped = 0;
    secondary_irq_trapped = 0;
    save_1st_irq = nullptr;
    save_2nd_irq = nullptr;
    org_master_mask = 0;
    org_slave_mask = 0;
    masks_saved = false;
}

int16_t GetIRQ() {
    const ide_int_struct* row = current_channel();
    return row ? static_cast<int16_t>(row->port_irq) : 0;
}

BYTE get_irq_mask() {
    const ide_int_struct* row = current_channel();
    return row ? row->port_mask : 0;
}

void trap_irq() {
    if (ide_alt_7 == 0x377) {
        if (secondary_irq_trapped == 0) {
            trap_2nd_ide_irq();
            secondary_irq_trapped = 1;
        }
    } else if (ide_alt_7 == 0x3F7) {
        if (primary_irq_trapped == 0) {
            trap_1st_ide_irq();
            primary_irq_trapped = 1;
        }
    }
}

void trap_1st_ide_irq() {
    int vector = current_vector();
    save_1st_irq = getvect(vector);
    setvect(vector, cdrom_1st_irq);
}

void trap_2nd_ide_irq() {
    int vector = current_vector();
    save_2nd_irq = getvect(vector);
    setvect(vector, cdrom_2nd_irq);
}

void restore_1st_ide_irq() { setvect(current_vector(), save_1st_irq); }
void restore_2nd_ide_irq() { setvect(current_vector(), save_2nd_irq); }

// Channel 1's handler ends the interrupt at the slave controller first,
// channel 2's at the master first.
void cdrom_1st_irq() {
    if (cdrom_int == 1) {
        cdrom_int_flag = 1;
        outportb(kSlaveCommand, kEndOfInterrupt);
        outportb(kMasterCommand, kEndOfInterrupt);
    } else if (save_1st_irq) {
        save_1st_irq();
    }
}

void cdrom_2nd_irq() {
    if (cdrom_int == 1) {
        cdrom_int_flag = 1;
        outportb(kMasterCommand, kEndOfInterrupt);
        outportb(kSlaveCommand, kEndOfInterrupt);
    } else if (save_2nd_irq) {
        save_2nd_irq();
    }
}

// Arming sets the flag before it unmasks, disarming clears it before it
// masks, so an interrupt between the two steps goes to the old handler.
void enable_ide_irq() {
    cdrom_int = 1;
    BYTE mask = inportb(kSlaveMask);
    outportb(kSlaveMask, static_cast<BYTE>(mask & ~get_irq_mask()));
}

void disable_ide_irq() {
    cdrom_int = 0;
    BYTE mask = inportb(kSlaveMask);
    outportb(kSlaveMask, static_cast<BYTE>(mask | get_irq_mask()));
}

// A second discovery in the same run reads the masks while the lines the
// first one disarmed are still masked. Writing those back at the end would
// leave the lines masked after the program, so only the first reading of a
// run is kept: the end of the program restores the masks as they were
// before the first discovery.
void save_org_mask() {
    BYTE master = inportb(kMasterMask);
    BYTE slave = inportb(kSlaveMask);
    if (masks_saved) return;
    org_master_mask = master;
    org_slave_mask = slave;
    masks_saved = true;
}

void restore_org_mask() {
    outportb(kMasterMask, org_master_mask);
    outportb(kSlaveMask, org_slave_mask);
}

void restore_all_irq() {
    cdrom_int_flag = 0;
    cdrom_int = 0;
    if (masks_saved) restore_org_mask();
    if (primary_irq_trapped == 1) {
        ide_data_reg = 0x1F0;
        restore_1st_ide_irq();
        primary_irq_trapped = 0;
    }
    if (secondary_irq_trapped == 1) {
        ide_data_reg = 0x170;
        restore_2nd_ide_irq();
        secondary_irq_trapped = 0;
    }
}

}  // namespace cdrw

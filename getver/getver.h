// Drive discovery: the IDE register map, interrupt capture, the ATAPI packet
// engine and the drive inventory.
#pragma once

#include "platform/ata.h"
#include "platform/dos.h"
#include "platform/types.h"

namespace cdrw {

// One drive of the inventory.
struct Drives {
    BYTE drive_num;            // IDE position 0 to 3
    char model_name[30];       // INQUIRY bytes 8 to 31: vendor and product
    char firmware_version[12]; // INQUIRY data from byte 32: the revision
};

extern Drives found_drive[4];

// Register map (ide_regs.cpp).
struct port_search {
    WORD ps_port;
    WORD ms_port;
};
struct ide_int_struct {
    WORD ide_port;
    WORD port_irq;
    BYTE port_mask;
};
extern const port_search search_var[4];
extern const ide_int_struct ide_int_info[4];
extern const WORD int_table[16];

extern WORD ide_data_reg, ide_error, int_reason_reg, ide_byte_cnt, ide_byte_cnt_hi, ide_drv_sel, ide_status,
    ide_alt_6, ide_alt_7;
extern BYTE drive_sel;

void set_all_port_value(WORD ps_port);

// Interrupt capture (irq_capture.cpp).
extern volatile BYTE cdrom_int;
extern volatile BYTE cdrom_int_flag;
extern BYTE primary_irq_trapped, secondary_irq_trapped;
extern InterruptHandler save_1st_irq, save_2nd_irq;
extern BYTE org_master_mask, org_slave_mask;

void trap_irq();
void trap_1st_ide_irq();
void trap_2nd_ide_irq();
void restore_1st_ide_irq();
void restore_2nd_ide_irq();
void cdrom_1st_irq();
void cdrom_2nd_irq();
void enable_ide_irq();
void disable_ide_irq();
BYTE get_irq_mask();
int16_t GetIRQ();
void save_org_mask();
void restore_org_mask();
void restore_all_irq();

// Packet engine (packet.cpp).
constexpr int kReceiveSize = 100;
extern BYTE com[12];
extern DWORD byte_count_save;
extern BYTE receive_mem[kReceiveSize];
// Bytes of receive_mem that the last command stored, from its start: what
// lies beyond may be an earlier command's.
extern WORD receive_stored;
extern BYTE ide_io_buffer[8];
extern BYTE errorcode;
extern float now_time, time_out;

int16_t send_atapi_cmd();
int16_t comen();
void write_task_files();
int16_t wait_for_busy_low();
int16_t wait_for_drq(WORD drqbit);
int16_t wait_for_int_or_drq(float INT_TIME_OUT);
int16_t wait_for_int(float INT_TIME_OUT);
BYTE GetTransferData();
BYTE GetStatus();

// Discovery (discovery.cpp).
extern int16_t xpos, ypos, nextstep;
void getver();
int16_t find_drives();
void ShowStatics(int16_t firsttime);

// Fresh state for a new run.
void reset_getver_state();
void reset_irq_capture_state();
void reset_packet_state();

}  // namespace cdrw

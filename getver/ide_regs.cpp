// The IDE register map: where each register of the channel being worked on
// lives, and the tables of positions, interrupt lines and vectors.
#include "getver/getver.h"

#include "platform/ata.h"

namespace cdrw {

const port_search search_var[4] = {
    {0x1F0, 0xA0},  // channel 1, master
    {0x1F0, 0xB0},  // channel 1, slave
    {0x170, 0xA0},  // channel 2, master
    {0x170, 0xB0},  // channel 2, slave
};

const ide_int_struct ide_int_info[4] = {
    {0x1F0, 14, 0x40},
    {0x170, 15, 0x80},
    {0, 0, 0},
    {0, 0, 0},
};

const WORD int_table[16] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                            0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

WORD ide_data_reg, ide_error, int_reason_reg, ide_byte_cnt, ide_byte_cnt_hi, ide_drv_sel, ide_status, ide_alt_6,
    ide_alt_7;
BYTE drive_sel;

void set_all_port_value(WORD ps_port) {
    ide_data_reg = static_cast<WORD>(ps_port + kRegData);
    ide_error = static_cast<WORD>(ps_port + kRegFeatures);
    int_reason_reg = static_cast<WORD>(ps_port + kRegSectorCount);
    ide_byte_cnt = static_cast<WORD>(ps_port + kRegCylinderLow);
    ide_byte_cnt_hi = static_cast<WORD>(ps_port + kRegCylinderHigh);
    ide_drv_sel = static_cast<WORD>(ps_port + kRegDriveHead);
    ide_status = static_cast<WORD>(ps_port + kRegCommand);
    ide_alt_6 = static_cast<WORD>(ps_port + kRegAltStatus);
    ide_alt_7 = static_cast<WORD>(ps_port + kRegDriveAddress);
}

}  // namespace cdrw

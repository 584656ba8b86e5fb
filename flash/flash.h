// Drive flash access and flash chip handling: upgrade mode, the flash byte
// window, the chip table, JEDEC sequences, erase, programming and
// verification.
#pragma once

#include "platform/dos.h"
#include "platform/types.h"

namespace cdrw {

typedef enum _eWriteMethod : WORD {
    WRT_ATMEL = 0,  // page write, never erased
    WRT_JEDEC = 1,  // erased first, byte program
} eWriteMethod;

typedef struct _strucManuInfo {
    BYTE bManuId;
    BYTE bDevId;
    eWriteMethod eWrt;
    DWORD dSize;
    DWORD dSecSize;
    char pcFlashStr[40];
} strucManuInfo;

constexpr BYTE kReadyStatus = 0x70;  // upgrade mode: the window is ready

// The waits time out once the ticks elapsed, worked out in seconds in float
// (ticks / 18.2), reach their limit. That test holds from one tick count on,
// so it is found here once and each poll compares whole ticks.
constexpr DWORD timeout_ticks(float seconds) {
    constexpr float kTicksPerSecond = 18.2f;
    DWORD ticks = 0;
    while (static_cast<float>(ticks) / kTicksPerSecond < seconds) ++ticks;
    return ticks;
}

// JEDEC command bytes: the third cycle of a command sequence (fgFlashCmd),
// or of the erase's second sequence.
constexpr BYTE kCmdIdentify = 0x90;
constexpr BYTE kCmdReadMode = 0xF0;
constexpr BYTE kCmdProgram = 0xA0;
constexpr BYTE kCmdEraseSetup = 0x80;
constexpr BYTE kCmdChipErase = 0x10;
constexpr BYTE kCmdSectorErase = 0x30;

// The chip table: the supported chips, then the row for every other chip.
extern const strucManuInfo _rManuInfo[];
extern const BYTE kChipRows;        // rows in _rManuInfo, the last one included
extern const BYTE kUnknownChipRow;  // the last row: what every chip in no other row gets

extern BYTE _bFlashId;
extern eWriteMethod _eWrtMd;
extern WORD _wWRITE_SEC_SIZE;
extern BYTE _bRWData;
extern WORD _wSecSum;

// Upgrade mode (upgrade_mode.cpp).
int16_t iInitIDE();
BYTE fgResetIDE();
BYTE fgWaitFlash(BYTE bStatus);
void AtapiSoftRst();
int16_t iTestUnitReady();
int16_t iStopUnit();

// Flash byte window (window.cpp).
BYTE fgFlashBRead(DWORD dAddr);
BYTE fgFlashBWrite(DWORD dAddr);
void flash_upper_address(DWORD dAddr);   // upper-address step
BYTE flash_address_phase(DWORD dAddr);   // address phase, with the ready wait
BYTE flash_read_strobe(DWORD dAddr);     // read strobe; returns the byte read from Sector Number
void flash_write_strobe(DWORD dAddr);    // write strobe of _bRWData

// Chip table and identification (chip_table.cpp).
BYTE fgIdentifyFlash();
// The write-sector size identification sets for a chip's codes: 256 bytes
// for the W29C040's page, 128 for every other chip.
WORD write_sector_size(BYTE bManuId, BYTE bDevId);

// JEDEC sequences (jedec.cpp).
BYTE fgFlashCmd(BYTE bCmd);
BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd);
BYTE fgWaitToggle();

// Erase (erase.cpp).
bool on_whole_chip_erase_list(BYTE bManuId, BYTE bDevId);
BYTE fgEraseFlash();

// Programming and verification (program.cpp).
BYTE fgSProgramFlash(DWORD dAddr);
BYTE fgVerifyFlash(DWORD dAddr);

void reset_flash_state();

}  // namespace cdrw

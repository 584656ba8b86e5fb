// The upgrade driver: entry, upgrade cycle, drive choice, write sequence and
// the two exits. Holds the state of the selected drive and the fixed
// settings that the other modules use.
#pragma once

#include "platform/dos.h"
#include "platform/types.h"

namespace cdrw {

// Fixed settings.
constexpr int kRetryLimit = 10;           // failed attempts a write sequence retries
constexpr DWORD kWindowSize = 0x10000;    // one image window, 64 KB
constexpr DWORD kImageSize = 0x40000;     // the built-in image, 256 KB
constexpr int kMaxArguments = 16;         // command-line arguments, program name included

// The selected drive.
extern WORD _wPort;    // base port of its channel, 0x1F0 or 0x170
extern BYTE _bMSSel;   // its drive-select value, 0xA0 or 0xB0
extern DWORD _dStartAddr;
extern BYTE _bFileCnt;
extern WORD _wDataSum;

// Upgrade cycle and drive choice.
extern int16_t FlashCycle;
extern int16_t FlashAnotherDrive;
extern int16_t VornDriveCnt;
extern int16_t NeedFlashDrive;
extern BYTE CurrentFlashDrive;
extern char firmware[12];

extern const char* const _ppcErrMsg[14];

int main(int16_t iArgc);
void InitVar();
void ShowBootMsg();
[[noreturn]] void ErrMsg(int16_t iErrCode);
[[noreturn]] void endproc();

BYTE fgChkUsage(int16_t iArgc);
void WriteCmd();

// Whether a drive revision fits the image's revision pattern.
bool revision_fits(const char* revision);

void reset_driver_state();
void reset_choice_state();

}  // namespace cdrw

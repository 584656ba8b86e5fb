// The upgrade driver: entry, upgrade cycle, drive choice, write sequence and
// the two exits. The state of the selected drive and the fixed settings that
// the other modules use are in driver/shared.h.
#pragma once

#include "driver/shared.h"
#include "platform/dos.h"
#include "platform/types.h"

namespace cdrw {

// Set with the selected drive; read by the write sequence.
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

BYTE fgChkUsage(int16_t iArgc);
void WriteCmd();

// Whether a drive revision fits the image's revision pattern.
bool revision_fits(const char* revision);

void reset_driver_state();
void reset_choice_state();

}  // namespace cdrw

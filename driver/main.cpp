// Program entry, the upgrade cycle, and the two ways out.
#include "driver/driver.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"

namespace cdrw {

WORD _wPort;
BYTE _bMSSel;
DWORD _dStartAddr;
BYTE _bFileCnt;
WORD _wDataSum;

int16_t FlashCycle;
int16_t FlashAnotherDrive;
int16_t VornDriveCnt;

Drives found_drive[4];

void reset_driver_state() {
    _wPort = 0;
    _bMSSel = 0;
    _dStartAddr = 0;
    _bFileCnt = 0;
    _wDataSum = 0;
    FlashCycle = 1;
    FlashAnotherDrive = 0;
    VornDriveCnt = 0;
    for (Drives& drive : found_drive) drive = Drives{};
}

void InitVar() {
    for (BYTE*& slot : _ppbWBuf) slot = nullptr;
}

void ShowBootMsg() { printf("\n>>> Please REBOOT your PC !\n"); }

void ErrMsg(int16_t iErrCode) {
    // A code outside the table would read past it; no caller passes one.
    const char* message = iErrCode >= 0 && iErrCode < 14 ? _ppcErrMsg[iErrCode] : "";
    printf("\nERR:%s\n", message);
    release_write_buffers();
    fgResetIDE();
    restore_all_irq();
    exit(-(iErrCode + 1));
}

void endproc() {
    restore_all_irq();
    exit(0);
}

int main(int16_t iArgc) {
    printf("CDRW Firmware Update Program (%s) By Vorn Corporation. \n", "Ver 1.1");
    for (;;) {
        if (!fgChkUsage(iArgc)) endproc();
        InitVar();
        WriteCmd();
        fgResetIDE();
        if (FlashAnotherDrive != 0 && FlashCycle < VornDriveCnt) {
            ++FlashCycle;
            continue;
        }
        ShowBootMsg();
        endproc();
    }
}

}  // namespace cdrw

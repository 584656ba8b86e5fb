// JEDEC command sequences through the flash byte window, and the toggle-bit
// poll that tells when an embedded erase or program has ended.
#include "flash/flash.h"

namespace cdrw {

BYTE _bRWData;

namespace {

// The poll must outlast the slowest embedded operation of the table's parts:
// a chip erase, several seconds on the 29F002 class (up to about 20 s by the
// worst-case datasheet figures), while a byte program takes microseconds.
// A chip whose DQ6 never settles is given up after 30 s so that the erase
// and the write sequence can make their next attempt.
constexpr float kToggleWaitSeconds = 30.0f;
constexpr DWORD kToggleWaitTicks = timeout_ticks(kToggleWaitSeconds);

constexpr BYTE kDq6 = 0x40;

// The two unlock cycles and the address of the command cycle.
constexpr BYTE pbUData[2] = {0xAA, 0x55};
constexpr WORD pwUAddr[3] = {0x5555, 0x2AAA, 0x5555};

}  // namespace

BYTE fgFlashCmd(BYTE bCmd) {
    for (int i = 0; i < 3; ++i) {
        _bRWData = i < 2 ? pbUData[i] : bCmd;
        if (!fgFlashBWrite(pwUAddr[i])) return 0;
    }
    return 1;
}

BYTE fgFlashErsCmd(DWORD dAddr, BYTE bCmd) {
    for (int i = 0; i < 2; ++i) {
        _bRWData = pbUData[i];
        if (!fgFlashBWrite(pwUAddr[i])) return 0;
    }
    _bRWData = bCmd;
    return fgFlashBWrite(dAddr);
}

BYTE fgWaitToggle() {
    const DWORD start = clock();
    // The first read only starts the comparison; DQ6 of two reads in a row
    // agrees once the chip has finished.
    if (!fgFlashBRead(0)) return 0;
    if (!fgFlashBRead(0)) return 0;
    for (;;) {
        const BYTE bPrevious = _bRWData;
        if (!fgFlashBRead(0)) return 0;
        if ((bPrevious & kDq6) == (_bRWData & kDq6)) return 1;
        const DWORD elapsed = clock() - start;
        if (elapsed >= kToggleWaitTicks) return 0;
    }
}

}  // namespace cdrw

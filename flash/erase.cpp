// Erasing before programming: the whole chip at once, or the 64 KB image
// window about to be programmed, sector by sector. Page-write chips are not
// erased at all.
#include "driver/shared.h"
#include "flash/flash.h"

namespace cdrw {

namespace {

struct ChipPair {
    BYTE bManuId;
    BYTE bDevId;
};

// Chips that are always erased whole; the write sequence skips their
// window-by-window erase.
constexpr ChipPair kWholeChipErase[4] = {{0x1F, 0x04}, {0x1F, 0x05}, {0xDA, 0x0B}, {0xAD, 0xB0}};

constexpr int kEraseRetries = 10;  // attempts after the first, per erase
constexpr BYTE kDq7 = 0x80;        // set in an erased byte

// One chip or sector erase, by at most 11 attempts; the read-back at dCheck
// tells whether it took. A failed window write ends it at once: the chip may
// be in the middle of a command and the caller decides what follows.
BYTE erase_with_retries(bool fgWhole, DWORD dAddr) {
    for (int iRetry = 0;; ++iRetry) {
        if (!fgFlashCmd(kCmdEraseSetup)) return 0;
        if (fgWhole ? !fgFlashCmd(kCmdChipErase) : !fgFlashErsCmd(dAddr, kCmdSectorErase)) return 0;
        const DWORD dCheck = fgWhole ? 0 : dAddr;
        if (fgWaitToggle() && fgFlashBRead(dCheck) && (_bRWData & kDq7) != 0) return 1;
        if (iRetry == kEraseRetries) return 0;
    }
}

// Reads [dFrom, dEnd) and gives a sector erase at every byte that is not
// blank, then looks at that byte again. Every address is erased at most
// once, so a byte that an erase does not clear fails the call.
BYTE clear_up_to(DWORD dFrom, DWORD dEnd, DWORD dErasedAt) {
    for (DWORD dAddr = dFrom; dAddr < dEnd;) {
        if (!fgFlashBRead(dAddr)) return 0;
        if (_bRWData == 0xFF) {
            ++dAddr;
            continue;
        }
        if (dAddr == dErasedAt) return 0;
        if (!erase_with_retries(false, dAddr)) return 0;
        dErasedAt = dAddr;
    }
    return 1;
}

BYTE window_is_blank(DWORD dFrom, DWORD dEnd) {
    for (DWORD dAddr = dFrom; dAddr < dEnd; ++dAddr)
        if (!fgFlashBRead(dAddr) || _bRWData != 0xFF) return 0;
    return 1;
}

// A chip whose table sectors are larger than the window (the PM29F002T's
// 128 KB) cannot be erased window by window: the window at 0x10000 would
// erase the sector at 0, which already holds the window before. So the
// window that starts a table sector erases that sector, and then makes the
// whole table sector blank before any of it is written, erasing again at
// every byte still not blank. That second pass is what makes the real part
// right too: its top 128 KB is 96 + 8 + 8 + 16 KB, of which the erase at
// 0x20000 clears only the first. A byte still set after the erase at the
// sector start lies in a real sector of its own that begins above that start
// (a sector is contiguous, and the one holding the start was just erased),
// so these erases never reach below the window, where earlier windows of the
// attempt are written. A later window inside the same table sector then
// only checks that its 64 KB really is blank; it never erases, since its
// sector may hold the window before. A window that is not blank there fails
// the erase, and the write sequence starts again from address 0.
BYTE erase_large_sector_window(const strucManuInfo& row) {
    const DWORD dSectorStart = _dStartAddr - _dStartAddr % row.dSecSize;
    if (dSectorStart != _dStartAddr) return window_is_blank(_dStartAddr, _dStartAddr + kWindowSize);

    if (!erase_with_retries(false, _dStartAddr)) return 0;
    DWORD dEnd = dSectorStart + row.dSecSize;
    if (dEnd > row.dSize) dEnd = row.dSize;
    return clear_up_to(_dStartAddr, dEnd, _dStartAddr);
}

}  // namespace

bool on_whole_chip_erase_list(BYTE bManuId, BYTE bDevId) {
    for (const ChipPair& pair : kWholeChipErase)
        if (pair.bManuId == bManuId && pair.bDevId == bDevId) return true;
    return false;
}

BYTE fgEraseFlash() {
    printf("\nErasing.....00%%");
    if (_eWrtMd == WRT_JEDEC) {
        const strucManuInfo& row = _rManuInfo[_bFlashId];
        if (row.dSize <= kWindowSize || on_whole_chip_erase_list(row.bManuId, row.bDevId)) {
            if (!erase_with_retries(true, 0)) return 0;
        } else if (row.dSecSize > kWindowSize) {
            printf("\b\b\b%02d%%", 0);
            if (!erase_large_sector_window(row)) return 0;
        } else {
            // Every sector-erased row has a sector size; a zero would never
            // leave the window, so it counts as one sector of the window.
            const DWORD dStep = row.dSecSize != 0 ? row.dSecSize : kWindowSize;
            DWORD dAddr = _dStartAddr;
            do {
                printf("\b\b\b%02d%%", static_cast<int>(((dAddr - _dStartAddr) * 100) >> 16));
                if (!erase_with_retries(false, dAddr)) return 0;
                dAddr += dStep;
            } while (dAddr < _dStartAddr + kWindowSize);
        }
    }
    printf("\rErasing.....100%%");
    return 1;
}

}  // namespace cdrw

// Programming one write sector from the write buffer, by the chip's write
// method, and reading it back.
#include "driver/shared.h"
#include "flash/flash.h"
#include "image/image.h"
#include "platform/ata.h"

namespace cdrw {

WORD _wSecSum;

namespace {

constexpr int kDataPolls = 1000;

const BYTE* sector_bytes() { return _ppbWBuf[_bWBank] + _wWIdx; }

// Page write: one program command, then the whole page. The chip starts its
// write cycle when the loading stops, and shows the last byte as stored
// once the cycle is over.
BYTE page_write(DWORD dAddr, const BYTE* pbData, WORD wSize) {
    if (!fgFlashCmd(kCmdProgram)) return 0;
    for (WORD i = 0; i < wSize; ++i) {
        _bRWData = pbData[i];
        if (!fgFlashBWrite(dAddr + i)) return 0;
        _wSecSum = static_cast<WORD>(_wSecSum + pbData[i]);
    }

    // Data polling on the last byte. Features still holds the upper address
    // of the write sector, which the last byte shares.
    const DWORD dLast = dAddr + wSize - 1;
    const BYTE bExpected = pbData[wSize - 1];
    if (!flash_address_phase(dLast)) return 0;
    BYTE bPrevious = flash_read_strobe(dLast);
    delay(5);
    for (int i = 0; i < kDataPolls; ++i) {
        const BYTE bSample = flash_read_strobe(dLast);
        if (bSample == bPrevious && inportb(static_cast<WORD>(_wPort + kRegSectorNumber)) == bExpected) return 1;
        bPrevious = bSample;
    }
    return 0;
}

// Byte program: an erased byte already reads 0xFF, so only the others are
// sent, each with its own command and toggle poll.
BYTE byte_program(DWORD dAddr, const BYTE* pbData, WORD wSize) {
    for (WORD i = 0; i < wSize; ++i) {
        if (pbData[i] != 0xFF) {
            if (!fgFlashCmd(kCmdProgram)) return 0;
            _bRWData = pbData[i];
            if (!fgFlashBWrite(dAddr + i)) return 0;
            if (!fgWaitToggle()) return 0;
        }
        _wSecSum = static_cast<WORD>(_wSecSum + pbData[i]);
    }
    return 1;
}

}  // namespace

BYTE fgSProgramFlash(DWORD dAddr) {
    outportb(static_cast<WORD>(_wPort + kRegDriveHead), _bMSSel);
    flash_upper_address(dAddr);
    _wSecSum = 0;
    if (_eWrtMd == WRT_ATMEL) return page_write(dAddr, sector_bytes(), _wWRITE_SEC_SIZE);
    return byte_program(dAddr, sector_bytes(), _wWRITE_SEC_SIZE);
}

BYTE fgVerifyFlash(DWORD dAddr) {
    const BYTE* pbData = sector_bytes();
    flash_upper_address(dAddr);
    for (WORD i = 0; i < _wWRITE_SEC_SIZE; ++i) {
        // The write sector never crosses a 64 KB line, so A16 of dAddr holds
        // for every byte.
        if (!flash_address_phase(dAddr + i)) return 0;
        if (flash_read_strobe(dAddr) != pbData[i]) return 0;
    }
    return 1;
}

}  // namespace cdrw

// The firmware write sequence: upgrade mode, identification, erase, then the
// image window by window, write sector by write sector, each proven by its
// read-back; a failed erase, program or verify starts the write again.
#include "driver/driver.h"
#include "flash/flash.h"
#include "image/image.h"

namespace cdrw {

namespace {

constexpr int16_t kErrStillInUpgrade = 0;
constexpr int16_t kErrNoUpgradeMode = 1;
constexpr int16_t kErrWrite = 8;
constexpr int16_t kErrErase = 9;
constexpr int16_t kErrVerify = 10;
constexpr int16_t kErrIdentify = 12;
constexpr int16_t kErrSize = 13;

constexpr WORD kBufferSize = 0x8000;

// Builds of the program with a fault put in on purpose, which a
// qualification must find (tests/qualify/ makes them); the shipped updater
// is built with neither.
#if defined(CDRW_BROKEN_SKIP_VERIFY)
constexpr bool kSkipVerify = true;  // no write sector is read back
#else
constexpr bool kSkipVerify = false;
#endif
#if defined(CDRW_BROKEN_EXTRA_RETRY)
constexpr int kRetries = kRetryLimit + 1;  // one failure more is retried
#else
constexpr int kRetries = kRetryLimit;
#endif

// Reads the whole image back, window by window, from freshly staged buffers.
// Each write sector was read back right after it was programmed, but a later
// step can still change it: an erase whose real sector reaches below its
// window (boot-block parts whose table rows give small uniform sectors), or
// a page write that blanks more than its write sector. "Finished!" must mean
// the chip holds the image, so the image is checked once more at the end.
BYTE image_reads_back() {
    DWORD dAddr = 0;
    dFLPos = 0;
    for (BYTE fgAgain = 1; fgAgain;) {
        fgAgain = iReadFile() == 2 ? 1 : 0;
        const DWORD dWindowEnd = dAddr + _dISize;
        _bWBank = 0;
        for (_wWIdx = 0; dAddr < dWindowEnd; dAddr += _wWRITE_SEC_SIZE) {
            if (!fgVerifyFlash(dAddr)) {
                release_write_buffers();
                return 0;
            }
            _wWIdx = static_cast<WORD>(_wWIdx + _wWRITE_SEC_SIZE);
            if (_wWIdx >= kBufferSize) {
                _wWIdx = 0;
                ++_bWBank;
            }
        }
        release_write_buffers();
    }
    return 1;
}

// One attempt: the erase that opens it, then every window of the image.
// Returns 0 when the whole image is written and verified, otherwise the
// error code of the failure that ended the attempt.
int16_t write_attempt() {
    release_write_buffers();
    if (!fgEraseFlash()) return kErrErase;

    _wDataSum = 0;
    printf("\rUpdating.....00%%");
    DWORD dAddr = _dStartAddr;
    const strucManuInfo& row = _rManuInfo[_bFlashId];
    for (;;) {
        const BYTE fgAgain = iReadFile() == 2 ? 1 : 0;
        DWORD dWrtCnt = 0;
        _wWIdx = 0;
        _bWBank = 0;
        while (dWrtCnt < _dISize) {
            if (!fgSProgramFlash(dAddr)) return kErrWrite;
            if (!kSkipVerify && !fgVerifyFlash(dAddr)) return kErrVerify;
            dAddr += _wWRITE_SEC_SIZE;
            dWrtCnt += _wWRITE_SEC_SIZE;
            _wWIdx = static_cast<WORD>(_wWIdx + _wWRITE_SEC_SIZE);
            if (_wWIdx >= kBufferSize) {
                // The second half of the window is in the second buffer.
                _wWIdx = 0;
                ++_bWBank;
            }
            const WORD wRate = static_cast<WORD>((dAddr - _dStartAddr) * 100 / kWindowSize);
            printf("\b\b\b%02d%%", wRate);
            _wDataSum = static_cast<WORD>(_wDataSum + _wSecSum);
        }
        release_write_buffers();

        if (!fgAgain) {
            if (!kSkipVerify && !image_reads_back()) return kErrVerify;
            printf("\b\b\b\bFinished!(%04X)\n", _wDataSum);
            return 0;
        }
        _dStartAddr += kWindowSize;
        printf("\b\b\b\bBank%d Ok!", static_cast<int>(_dStartAddr / kWindowSize - 1));
        if (on_whole_chip_erase_list(row.bManuId, row.bDevId)) {
            printf("\n");  // erased whole when the attempt began
        } else if (!fgEraseFlash()) {
            return kErrErase;
        }
        printf("\rUpdating.....00%% \b");
    }
}

}  // namespace

void WriteCmd() {
    const int16_t iInit = iInitIDE();
    if (iInit == -1) ErrMsg(kErrStillInUpgrade);
    if (iInit == -2) ErrMsg(kErrNoUpgradeMode);

    if (!fgIdentifyFlash()) ErrMsg(kErrIdentify);

    // The chip must hold the whole image from the start address, not only
    // the start address itself: a chip smaller than the image (the 64 KB
    // MX29F512T) would otherwise be erased and then written past its end,
    // its address lines wrapping the later windows over the first, and
    // could only fail in the read-back after the drive's old firmware is
    // gone. Refusing it here leaves the chip untouched.
    const DWORD dSize = _rManuInfo[_bFlashId].dSize;
    if (dSize <= _dStartAddr || dSize - _dStartAddr < kImageSize) ErrMsg(kErrSize);

    BYTE bRtyCnt = 0;
    for (;;) {
        const int16_t iErr = write_attempt();
        if (iErr == 0) return;
        if (bRtyCnt == kRetries) ErrMsg(iErr);
        ++bRtyCnt;
        (void)fgFlashCmd(kCmdReadMode);
        // The new attempt writes the whole image again from address 0.
        _dStartAddr = 0;
        dFLPos = 0;
    }
}

}  // namespace cdrw

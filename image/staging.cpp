// Staging one 64 KB image window into two 32 KB write buffers on the heap.
#include "driver/shared.h"
#include "image/image.h"

namespace cdrw {

BYTE* _ppbWBuf[kWriteBufferSlots];
BYTE _bWBank;
WORD _wWIdx;
DWORD dFLPos;
int32_t dFLen;
DWORD _dISize;

namespace {

constexpr int kBanks = 8;
constexpr int16_t kErrNoMemory = 11;

}  // namespace

void reset_image_state() {
    // The blocks of an earlier run belonged to that run's heap.
    for (BYTE*& slot : _ppbWBuf) slot = nullptr;
    _bWBank = 0;
    _wWIdx = 0;
    dFLPos = 0;
    dFLen = 0;
    _dISize = 0;
}

void release_write_buffers() {
    for (BYTE*& slot : _ppbWBuf) {
        if (slot == nullptr) continue;
        farfree(slot);
        slot = nullptr;
    }
}

int16_t iReadFile() {
    int32_t pdLen[kBanks];  // S1Len to S8Len
    dFLen = 0;
    for (int i = 0; i < kBanks; ++i) {
        pdLen[i] = StringLength(payload_start(i + 1));
        dFLen = static_cast<int32_t>(static_cast<DWORD>(dFLen) + static_cast<DWORD>(pdLen[i]));
    }
    _dISize = kWindowSize;

    for (_bWBank = 0; _bWBank <= (_dISize - 1) / kBankSize; ++_bWBank) {
        BYTE* pbBlock = static_cast<BYTE*>(malloc(kBankSize));
        _ppbWBuf[_bWBank] = pbBlock;
        if (pbBlock == nullptr) ErrMsg(kErrNoMemory);
        for (DWORD i = 0; i < kBankSize; ++i) pbBlock[i] = 0xFF;

        // Past the image, or a bank without payload, the block stays blank.
        const DWORD dBank = dFLPos / kBankSize + _bWBank + 1;
        if (dBank <= kBanks && pdLen[dBank - 1] != 0) {
            DWORD dLength = static_cast<DWORD>(pdLen[dBank - 1]);
            if (dLength > kBankSize) dLength = kBankSize;
            StringCopy(pbBlock, payload_start(static_cast<int>(dBank)), dLength);
        }
    }

    dFLPos += _dISize;
    return dFLPos < static_cast<DWORD>(dFLen) - kBankSize ? 2 : 1;
}

}  // namespace cdrw

// The supported flash chips and their identification by the JEDEC
// manufacturer and device codes.
#include "flash/flash.h"

namespace cdrw {

// The values stand as the drives were qualified with them, names included;
// row 26 catches every chip that matches none of the others.
const strucManuInfo _rManuInfo[kChipRows] = {
    {0xDA, 0x45, WRT_ATMEL, 0x40000, 0, "WINBOND(W29C020CP)"},
    {0xBF, 0xB6, WRT_JEDEC, 0x40000, 0x1000, "SST(SST39SF020)"},
    {0x9D, 0x1D, WRT_JEDEC, 0x40000, 0x20000, "PMC(PM29F002T)"},
    {0xAD, 0xB0, WRT_JEDEC, 0x40000, 0x10000, "HYUNDAI(HY29F002T)"},
    {0xDA, 0x0B, WRT_JEDEC, 0x40000, 0x20000, "WIBOND(W49F002U)"},
    {0x37, 0x8C, WRT_JEDEC, 0x40000, 0x2000, "AMIC(A29002L)"},
    {0xC2, 0xB0, WRT_JEDEC, 0x40000, 0x2000, "MXIC(MX29F002T)"},
    {0xC2, 0x34, WRT_JEDEC, 0x40000, 0x2000, "MXIC(MX29F002B)"},
    {0xC2, 0x17, WRT_JEDEC, 0x10000, 0x1000, "MXIC(MX29F512T)"},
    {0xBF, 0xD6, WRT_JEDEC, 0x40000, 0x1000, "SST(SST39VF020)"},
    {0x7F, 0x7F, WRT_JEDEC, 0x40000, 0x2000, "EON(EN29F002/EN29F002N)"},
    {0x37, 0x0D, WRT_JEDEC, 0x40000, 0x2000, "AMIC(A29002U)"},
    {0x37, 0x86, WRT_JEDEC, 0x40000, 0x2000, "AMIC(A29040)"},
    {0xBF, 0xB7, WRT_JEDEC, 0x80000, 0x1000, "SST(SST39SF040)"},
    {0xBF, 0xD7, WRT_JEDEC, 0x80000, 0x1000, "SST(SST39VF040)"},
    {0x7F, 0xA1, WRT_JEDEC, 0x40000, 0x200, "IMT(IM29002T)"},
    {0x7F, 0xA2, WRT_JEDEC, 0x40000, 0x200, "IMT(IM29002B)"},
    {0xDA, 0xB5, WRT_JEDEC, 0x80000, 0x10000, "WINBOND(W39L020)"},
    {0x1F, 0x07, WRT_JEDEC, 0x40000, 0x2000, "ATMEL(AT49F002(N))"},
    {0x1F, 0x08, WRT_JEDEC, 0x40000, 0x2000, "ATMEL(AT49F002(N)T)"},
    {0xDA, 0x46, WRT_ATMEL, 0x80000, 0, "WINBOND(W29C040)"},
    {0x1F, 0x13, WRT_JEDEC, 0x80000, 0x4000, "ATMEL(AT49F040)"},
    {0x7F, 0xAF, WRT_JEDEC, 0x80000, 0x400, "IMT(IM29F004T)"},
    {0x7F, 0xAE, WRT_JEDEC, 0x80000, 0x400, "IMT(IM29F004B)"},
    {0xC2, 0xB5, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV004T)"},
    {0xC2, 0xB6, WRT_JEDEC, 0x80000, 0x2000, "MXIC(MX29LV004B)"},
    {0xFF, 0xFF, WRT_ATMEL, 0x80000, 0, "Unknown Flash Memory"},
};

BYTE _bFlashId;
eWriteMethod _eWrtMd;
WORD _wWRITE_SEC_SIZE = 128;

namespace {

constexpr BYTE kCmdIdentify = 0x90;
constexpr BYTE kCmdReadMode = 0xF0;

}  // namespace

BYTE fgIdentifyFlash() {
    if (!fgFlashCmd(kCmdIdentify)) return 0;
    if (!fgFlashBRead(0)) return 0;
    const BYTE bManuId = _bRWData;
    if (!fgFlashBRead(1)) return 0;
    const BYTE bDevId = _bRWData;
    (void)fgFlashBRead(3);  // read as the loader expects it; the byte is not used

    // Only the W29C040 takes a 256-byte page.
    _wWRITE_SEC_SIZE = bManuId == 0xDA && bDevId == 0x46 ? 256 : 128;

    _bFlashId = kUnknownChipRow;
    for (BYTE row = 0; row < kUnknownChipRow; ++row) {
        if (_rManuInfo[row].bManuId == bManuId && _rManuInfo[row].bDevId == bDevId) {
            _bFlashId = row;
            break;
        }
    }
    _eWrtMd = _rManuInfo[_bFlashId].eWrt;

    return fgFlashCmd(kCmdReadMode) ? 1 : 0;
}

}  // namespace cdrw

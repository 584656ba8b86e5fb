// The supported flash chips and their identification by the JEDEC
// manufacturer and device codes.
#include "flash/flash.h"

#include <iterator>

namespace cdrw {

// The values stand as the drives were qualified with them, names included;
// the last row catches every chip that matches none of the others.
const strucManuInfo _rManuInfo[] = {
    {.bManuId = 0xDA, .bDevId = 0x45, .eWrt = WRT_ATMEL, .dSize = 0x40000, .dSecSize = 0, .pcFlashStr = "WINBOND(W29C020CP)"},
    {.bManuId = 0xBF, .bDevId = 0xB6, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x1000, .pcFlashStr = "SST(SST39SF020)"},
    {.bManuId = 0x9D, .bDevId = 0x1D, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x20000, .pcFlashStr = "PMC(PM29F002T)"},
    {.bManuId = 0xAD, .bDevId = 0xB0, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x10000, .pcFlashStr = "HYUNDAI(HY29F002T)"},
    {.bManuId = 0xDA, .bDevId = 0x0B, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x20000, .pcFlashStr = "WIBOND(W49F002U)"},
    {.bManuId = 0x37, .bDevId = 0x8C, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "AMIC(A29002L)"},
    {.bManuId = 0xC2, .bDevId = 0xB0, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "MXIC(MX29F002T)"},
    {.bManuId = 0xC2, .bDevId = 0x34, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "MXIC(MX29F002B)"},
    {.bManuId = 0xC2, .bDevId = 0x17, .eWrt = WRT_JEDEC, .dSize = 0x10000, .dSecSize = 0x1000, .pcFlashStr = "MXIC(MX29F512T)"},
    {.bManuId = 0xBF, .bDevId = 0xD6, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x1000, .pcFlashStr = "SST(SST39VF020)"},
    {.bManuId = 0x7F, .bDevId = 0x7F, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "EON(EN29F002/EN29F002N)"},
    {.bManuId = 0x37, .bDevId = 0x0D, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "AMIC(A29002U)"},
    {.bManuId = 0x37, .bDevId = 0x86, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "AMIC(A29040)"},
    {.bManuId = 0xBF, .bDevId = 0xB7, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x1000, .pcFlashStr = "SST(SST39SF040)"},
    {.bManuId = 0xBF, .bDevId = 0xD7, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x1000, .pcFlashStr = "SST(SST39VF040)"},
    {.bManuId = 0x7F, .bDevId = 0xA1, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x200, .pcFlashStr = "IMT(IM29002T)"},
    {.bManuId = 0x7F, .bDevId = 0xA2, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x200, .pcFlashStr = "IMT(IM29002B)"},
    {.bManuId = 0xDA, .bDevId = 0xB5, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x10000, .pcFlashStr = "WINBOND(W39L020)"},
    {.bManuId = 0x1F, .bDevId = 0x07, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "ATMEL(AT49F002(N))"},
    {.bManuId = 0x1F, .bDevId = 0x08, .eWrt = WRT_JEDEC, .dSize = 0x40000, .dSecSize = 0x2000, .pcFlashStr = "ATMEL(AT49F002(N)T)"},
    {.bManuId = 0xDA, .bDevId = 0x46, .eWrt = WRT_ATMEL, .dSize = 0x80000, .dSecSize = 0, .pcFlashStr = "WINBOND(W29C040)"},
    {.bManuId = 0x1F, .bDevId = 0x13, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x4000, .pcFlashStr = "ATMEL(AT49F040)"},
    {.bManuId = 0x7F, .bDevId = 0xAF, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x400, .pcFlashStr = "IMT(IM29F004T)"},
    {.bManuId = 0x7F, .bDevId = 0xAE, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x400, .pcFlashStr = "IMT(IM29F004B)"},
    {.bManuId = 0xC2, .bDevId = 0xB5, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x2000, .pcFlashStr = "MXIC(MX29LV004T)"},
    {.bManuId = 0xC2, .bDevId = 0xB6, .eWrt = WRT_JEDEC, .dSize = 0x80000, .dSecSize = 0x2000, .pcFlashStr = "MXIC(MX29LV004B)"},
    {.bManuId = 0xFF, .bDevId = 0xFF, .eWrt = WRT_ATMEL, .dSize = 0x80000, .dSecSize = 0, .pcFlashStr = "Unknown Flash Memory"},
};

const BYTE kChipRows = static_cast<BYTE>(std::size(_rManuInfo));
// Identification never compares the last row.
const BYTE kUnknownChipRow = static_cast<BYTE>(std::size(_rManuInfo) - 1);

BYTE _bFlashId;
eWriteMethod _eWrtMd;
WORD _wWRITE_SEC_SIZE = 128;

namespace {

// Only the W29C040 takes a 256-byte page.
constexpr BYTE kBigPageManuId = 0xDA;
constexpr BYTE kBigPageDevId = 0x46;

}  // namespace

WORD write_sector_size(BYTE bManuId, BYTE bDevId) {
    return bManuId == kBigPageManuId && bDevId == kBigPageDevId ? 256 : 128;
}

BYTE fgIdentifyFlash() {
    if (!fgFlashCmd(kCmdIdentify)) return 0;
    if (!fgFlashBRead(0)) return 0;
    const BYTE bManuId = _bRWData;
    if (!fgFlashBRead(1)) return 0;
    const BYTE bDevId = _bRWData;
    (void)fgFlashBRead(3);  // read as the loader expects it; the byte is not used

    _wWRITE_SEC_SIZE = write_sector_size(bManuId, bDevId);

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

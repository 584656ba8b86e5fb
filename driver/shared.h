// What the other modules of the program take from the driver: the fixed
// settings, the selected drive and the two exits. They include this header
// rather than driver.h, which is the driver's own.
#pragma once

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

// The two exits: the error exit with its code, and the normal end.
[[noreturn]] void ErrMsg(int16_t iErrCode);
[[noreturn]] void endproc();

}  // namespace cdrw

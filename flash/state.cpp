// The flash module's globals as the program starts with them; a process may
// run the program many times.
#include "flash/flash.h"

namespace cdrw {

void reset_flash_state() {
    _bFlashId = 0;
    _eWrtMd = WRT_ATMEL;
    _wWRITE_SEC_SIZE = 128;  // until the first identification
    _bRWData = 0;
    _wSecSum = 0;
}

}  // namespace cdrw

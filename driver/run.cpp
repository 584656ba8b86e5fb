#include "driver/run.h"

#include <cstdint>

#include "driver/driver.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"
#include "platform/dos.h"

namespace cdrw {

void reset_program_state() {
    reset_runtime();
    reset_driver_state();
    reset_choice_state();
    reset_write_state();
    reset_getver_state();
    reset_flash_state();
    reset_image_state();
}

int run_program(Pc& machine, int argc) {
    attach_pc(&machine);
    reset_program_state();
    int status = 0;
    try {
        main(static_cast<int16_t>(argc < INT16_MAX ? argc : INT16_MAX));
    } catch (const ProgramExit& end) {
        status = end.status;
    }
    return status;
}

}  // namespace cdrw

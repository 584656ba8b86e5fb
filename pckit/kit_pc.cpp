/*
 * Runs the handlers of pending interrupts with this PC as the active one, and builds line input on
 * its keys.
 */
#include "pckit/kit_pc.h"

#include "pckit/line_input.h"

namespace pckit {

KitPc* KitPc::active_ = nullptr;

KitPc::~KitPc() {
    if (active_ == this) active_ = nullptr;
}

bool KitPc::read_line(std::string& line) {
    return read_dos_line(line, [this] { return read_key(); }, screen_);
}

void KitPc::run_interrupts() {
    KitPc* previous = active_;
    active_ = this;
    // Asked again after each handler, because its EOI may let a waiting request through.
    while (pics_.request_pending()) {
        cdrw::InterruptHandler handler = bios_.vector(pics_.acknowledge());
        in_interrupt_ = true;
        if (handler) handler();
        in_interrupt_ = false;
    }
    active_ = previous;
}

}  // namespace pckit

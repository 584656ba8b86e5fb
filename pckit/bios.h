// The BIOS of an AT as the program meets it: the interrupt vector table, with
// the BIOS's handlers of the sixteen hardware interrupts on it, and the BIOS
// data area at segment 0x0040.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

namespace pckit {

// 0040:008E, set by the fixed-disk handlers (IRQ 14 and 15).
constexpr std::uint16_t kDiskInterruptFlag = 0x8E;

class Bios {
public:
    Bios();  // the BIOS handlers on vectors 0x08-0x0F and 0x70-0x77

    cdrw::InterruptHandler vector(std::uint8_t number) const { return vectors_[number]; }
    void set_vector(std::uint8_t number, cdrw::InterruptHandler handler) { vectors_[number] = handler; }

    // The data area is 256 bytes; an offset past it wraps.
    std::uint8_t data(std::uint16_t offset) const { return data_[offset & 0xFF]; }
    void set_data(std::uint16_t offset, std::uint8_t value) { data_[offset & 0xFF] = value; }

private:
    std::array<cdrw::InterruptHandler, 256> vectors_{};
    std::array<std::uint8_t, 256> data_{};
};

}  // namespace pckit

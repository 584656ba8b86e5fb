// What the program relies on of every drive's task file: the status bits,
// the interrupt reasons of a packet command, and the commands it writes to
// the command register. The flash chip's own JEDEC bytes are in flash/flash.h.
#pragma once

#include "platform/types.h"

namespace cdrw {

constexpr BYTE kStatusBsy = 0x80;
constexpr BYTE kStatusDrq = 0x08;
constexpr BYTE kStatusErr = 0x01;

// Interrupt reason (Sector Count) of a packet command's phases.
constexpr BYTE kReasonPacket = 1;
constexpr BYTE kReasonDataIn = 2;
constexpr BYTE kReasonStatus = 3;

constexpr BYTE kCmdDeviceReset = 0x08;
constexpr BYTE kCmdPacket = 0xA0;
// The vendor commands that enter and leave the upgrade mode.
constexpr BYTE kCmdEnterUpgrade = 0x80;
constexpr BYTE kCmdLeaveUpgrade = 0x81;

}  // namespace cdrw

// What the program relies on of every drive's task file: where its
// registers are, the status bits, the interrupt reasons of a packet command,
// and the commands it writes to the command register. The flash chip's own
// JEDEC bytes are in flash/flash.h.
#pragma once

#include "platform/types.h"

namespace cdrw {

// Task-file registers, as offsets from the channel's base port.
constexpr WORD kRegData = 0;
constexpr WORD kRegFeatures = 1;      // Error when read
constexpr WORD kRegSectorCount = 2;   // the interrupt reason of a packet command
constexpr WORD kRegSectorNumber = 3;
constexpr WORD kRegCylinderLow = 4;   // byte count, low byte
constexpr WORD kRegCylinderHigh = 5;  // byte count, high byte
constexpr WORD kRegDriveHead = 6;
constexpr WORD kRegCommand = 7;       // Status when read
constexpr WORD kRegAltStatus = 0x206; // in the control block; Device Control when written
constexpr WORD kRegDriveAddress = 0x207;  // in the control block

constexpr BYTE kStatusBsy = 0x80;
constexpr BYTE kStatusDrq = 0x08;
constexpr BYTE kStatusErr = 0x01;

// What a packet device shows in Cylinder High and Low after DEVICE RESET.
constexpr BYTE kSignatureHigh = 0xEB;
constexpr BYTE kSignatureLow = 0x14;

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

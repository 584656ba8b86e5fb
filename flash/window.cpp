// The flash byte window: in upgrade mode the task file carries one flash
// byte at a time. The address goes out in Features (A18, A17), Sector Count
// bit 7 (A16) and the two Cylinder registers; step codes go to Sector Count;
// the data byte passes through Sector Number. The values and their order are
// the drive loader's wire format and must not change.
#include "driver/shared.h"
#include "flash/flash.h"
#include "platform/ata.h"

namespace cdrw {

namespace {

constexpr BYTE kStepAddress = 0x15;
constexpr BYTE kStepStrobe = 0x20;
constexpr BYTE kStepRead = 0x08;
constexpr BYTE kStepWrite1 = 0x40;
constexpr BYTE kStepWrite2 = 0x42;
constexpr BYTE kStepWrite3 = 0x01;

// A step code with A16 of the address in bit 7.
void control(DWORD dAddr, BYTE bStep) {
    const BYTE a16 = (dAddr & 0x10000) != 0 ? BYTE{0x80} : BYTE{0x00};
    outportb(static_cast<WORD>(_wPort + kRegSectorCount), static_cast<BYTE>(bStep | a16));
}

}  // namespace

void flash_upper_address(DWORD dAddr) {
    outportb(static_cast<WORD>(_wPort + kRegFeatures), static_cast<BYTE>((dAddr >> 17) & 3));
}

BYTE flash_address_phase(DWORD dAddr) {
    control(dAddr, kStepAddress);
    outportb(static_cast<WORD>(_wPort + kRegCylinderHigh), static_cast<BYTE>((dAddr >> 8) & 0xFF));
    outportb(static_cast<WORD>(_wPort + kRegCylinderLow), static_cast<BYTE>(dAddr & 0xFF));
    return fgWaitFlash(kReadyStatus);
}

BYTE flash_read_strobe(DWORD dAddr) {
    control(dAddr, kStepStrobe);
    control(dAddr, kStepRead);
    return inportb(static_cast<WORD>(_wPort + kRegSectorNumber));
}

void flash_write_strobe(DWORD dAddr) {
    outportb(static_cast<WORD>(_wPort + kRegSectorNumber), _bRWData);
    control(dAddr, kStepStrobe);
    control(dAddr, kStepWrite1);
    control(dAddr, kStepWrite2);
    control(dAddr, kStepWrite3);
}

BYTE fgFlashBRead(DWORD dAddr) {
    flash_upper_address(dAddr);
    if (!flash_address_phase(dAddr)) return 0;
    _bRWData = flash_read_strobe(dAddr);
    return 1;
}

BYTE fgFlashBWrite(DWORD dAddr) {
    flash_upper_address(dAddr);
    if (!flash_address_phase(dAddr)) return 0;
    // No wait here: the next address phase waits for the window.
    flash_write_strobe(dAddr);
    return 1;
}

}  // namespace cdrw

#include "driver/backup_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/run.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "platform/ata.h"
#include "platform/dos.h"

namespace cdrw {

namespace {

constexpr DWORD kProgressStep = 0x1000;

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// A field of the inventory, without the blanks that pad it.
std::string trimmed(const char* text, std::size_t size) {
    std::string value(text, strnlen(text, size));
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// One pass over the whole chip through the byte window.
bool read_chip(std::vector<std::uint8_t>& bytes, DWORD size, int pass, FlashReadFailure& failure) {
    bytes.assign(size, 0);
    printf("\rReading the flash, pass %d of 2.....00%%", pass);
    for (DWORD address = 0; address < size; ++address) {
        if (!fgFlashBRead(address)) {
            failure = {"read " + std::to_string(pass), "the flash byte window did not answer at address " + hex(address, 5)};
            return false;
        }
        bytes[address] = _bRWData;
        if ((address + 1) % kProgressStep == 0)
            printf("\b\b\b%02d%%", static_cast<int>(std::min<std::uint64_t>(99, std::uint64_t{address + 1} * 100 / size)));
    }
    printf("\b\b\bdone\n");
    return true;
}

// The leave, proven: the drive no longer shows the upgrade-mode ready status.
bool leave_upgrade_mode() {
    fgResetIDE();
    outportb(static_cast<WORD>(_wPort + kRegDriveHead), _bMSSel);
    return inportb(static_cast<WORD>(_wPort + kRegCommand)) != kReadyStatus;
}

// The steps in the upgrade mode; the caller takes the drive out again.
bool read_in_upgrade_mode(std::vector<std::uint8_t>& saved, FlashReadFailure& failure) {
    if (!fgIdentifyFlash()) {
        failure = {"chip identification", "the flash byte window did not answer"};
        return false;
    }
    const strucManuInfo& row = _rManuInfo[_bFlashId];
    if (_bFlashId == kUnknownChipRow) {
        failure = {"chip identification", "the chip is in no row of the chip table, so its size is not known"};
        return false;
    }
    printf("Flash chip: %s, %d KB\n", row.pcFlashStr, static_cast<int>(row.dSize / 1024));
    std::vector<std::uint8_t> second;
    if (!read_chip(saved, row.dSize, 1, failure) || !read_chip(second, row.dSize, 2, failure)) return false;
    for (DWORD address = 0; address < row.dSize; ++address) {
        if (saved[address] != second[address]) {
            failure = {"compare", "the two reads differ at address " + hex(address, 5) + " (" + hex(saved[address], 2) +
                                      ", then " + hex(second[address], 2) + "): the window is not reliable"};
            return false;
        }
    }
    return true;
}

// The whole pass; false with the failed step.
bool read_pass(int argc, const char* purpose, std::vector<std::uint8_t>& saved, FlashReadFailure& failure) {
    printf("CDRW Firmware Update Program (%s) By Vorn Corporation. \n", "Ver 1.1");
    try {
        if (!fgChkUsage(static_cast<std::int16_t>(argc))) {
            failure = {"drive choice", "no drive was chosen, or its firmware revision does not fit"};
            restore_all_irq();
            return false;
        }
    } catch (const ProgramExit&) {
        failure = {"discovery", "no drive was found"};
        return false;
    }
    printf("\n%s of the flash of drive [%d]; nothing is written to it.\n", purpose, NeedFlashDrive);

    bool read = false;
    std::int16_t entered = iInitIDE();
    if (entered == 1) {
        read = read_in_upgrade_mode(saved, failure);
    } else {
        failure = {"upgrade-mode entry",
                   entered == -1 ? "the drive stays in upgrade mode from an earlier run" : "the drive did not reach upgrade mode"};
    }
    bool left = leave_upgrade_mode();
    restore_all_irq();
    if (!left) {
        // Said whatever failed before: the operator must know the drive is
        // still in upgrade mode.
        const std::string still = "the drive still shows upgrade mode after the leave command";
        if (read) failure = {"leave", still};
        else failure.detail += "; " + still;
        return false;
    }
    return read;
}

}  // namespace

bool read_chosen_flash(Pc& pc, int argc, const char* purpose, FlashRead& read, FlashReadFailure& failure) {
    attach_pc(&pc);
    reset_program_state();
    read = FlashRead{};
    if (!read_pass(argc, purpose, read.bytes, failure)) return false;
    read.position = CurrentFlashDrive;
    for (const Drives& drive : found_drive) {
        if (drive.drive_num != CurrentFlashDrive || drive.model_name[0] == '\0') continue;
        read.model = trimmed(drive.model_name, sizeof drive.model_name);
        read.revision = trimmed(drive.firmware_version, sizeof drive.firmware_version);
        break;
    }
    read.chip = _rManuInfo[_bFlashId].pcFlashStr;
    read.chip_row = _bFlashId;
    return true;
}

}  // namespace cdrw

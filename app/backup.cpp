#include "app/backup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/image_in_use.h"
#include "driver/driver.h"
#include "driver/run.h"
#include "flash/flash.h"
#include "getver/getver.h"
#include "image/image.h"
#include "platform/dos.h"

namespace app {

namespace {

namespace fs = std::filesystem;
using cdrw::BYTE;
using cdrw::DWORD;
using cdrw::WORD;

constexpr WORD kStatusRegister = 7;
constexpr WORD kDriveHeadRegister = 6;
constexpr DWORD kProgressStep = 0x1000;

// The temporary file beside FILE: removed on every way out but the rename.
class PendingFile {
public:
    explicit PendingFile(const std::string& path) : path_(path), temporary_(path + ".part") {}
    ~PendingFile() {
        std::error_code ignored;
        if (!committed_) fs::remove(temporary_, ignored);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool open() {
        out_.open(temporary_, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out_);
    }
    bool commit(const std::vector<std::uint8_t>& bytes) {
        out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out_.close();
        if (!out_) return false;
        std::error_code error;
        fs::rename(temporary_, path_, error);
        committed_ = !error;
        return committed_;
    }

private:
    std::string path_;
    std::string temporary_;
    std::ofstream out_;
    bool committed_ = false;
};

struct Failure {
    std::string step;
    std::string detail;
};

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// One pass over the whole chip through the byte window.
bool read_chip(std::vector<std::uint8_t>& bytes, DWORD size, int pass, Failure& failure) {
    bytes.assign(size, 0);
    cdrw::printf("\rReading the flash, pass %d of 2.....00%%", pass);
    for (DWORD address = 0; address < size; ++address) {
        if (!cdrw::fgFlashBRead(address)) {
            failure = {"read " + std::to_string(pass), "the flash byte window did not answer at address " + hex(address, 5)};
            return false;
        }
        bytes[address] = cdrw::_bRWData;
        if ((address + 1) % kProgressStep == 0)
            cdrw::printf("\b\b\b%02d%%", static_cast<int>(std::min<std::uint64_t>(99, std::uint64_t{address + 1} * 100 / size)));
    }
    cdrw::printf("\b\b\bdone\n");
    return true;
}

// The leave, proven: the drive no longer shows the upgrade-mode ready status.
bool leave_upgrade_mode() {
    cdrw::fgResetIDE();
    cdrw::outportb(static_cast<WORD>(cdrw::_wPort + kDriveHeadRegister), cdrw::_bMSSel);
    return cdrw::inportb(static_cast<WORD>(cdrw::_wPort + kStatusRegister)) != cdrw::kReadyStatus;
}

// The steps in the upgrade mode; the caller takes the drive out again.
bool read_in_upgrade_mode(std::vector<std::uint8_t>& saved, Failure& failure) {
    if (!cdrw::fgIdentifyFlash()) {
        failure = {"chip identification", "the flash byte window did not answer"};
        return false;
    }
    const cdrw::strucManuInfo& row = cdrw::_rManuInfo[cdrw::_bFlashId];
    if (cdrw::_bFlashId == cdrw::kUnknownChipRow) {
        failure = {"chip identification", "the chip is in no row of the chip table, so its size is not known"};
        return false;
    }
    cdrw::printf("Flash chip: %s, %d KB\n", row.pcFlashStr, static_cast<int>(row.dSize / 1024));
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
bool backup_pass(int argc, std::vector<std::uint8_t>& saved, Failure& failure) {
    cdrw::printf("CDRW Firmware Update Program (%s) By Vorn Corporation. \n", "Ver 1.1");
    try {
        if (!cdrw::fgChkUsage(static_cast<std::int16_t>(argc))) {
            failure = {"drive choice", "no drive was chosen, or its firmware revision does not fit"};
            cdrw::restore_all_irq();
            return false;
        }
    } catch (const cdrw::ProgramExit&) {
        failure = {"discovery", "no drive was found"};
        return false;
    }
    cdrw::printf("\nBackup of the flash of drive [%d]; nothing is written to it.\n", cdrw::NeedFlashDrive);

    bool read = false;
    std::int16_t entered = cdrw::iInitIDE();
    if (entered == 1) {
        read = read_in_upgrade_mode(saved, failure);
    } else {
        failure = {"upgrade-mode entry",
                   entered == -1 ? "the drive stays in upgrade mode from an earlier run" : "the drive did not reach upgrade mode"};
    }
    bool left = leave_upgrade_mode();
    cdrw::restore_all_irq();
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

int run_backup(cdrw::Pc& pc, const std::string& path, int argc) {
    PendingFile file(path);
    if (!file.open()) {
        std::fprintf(stderr, "cdrwupd: --backup: \"%s\" cannot be written\n", path.c_str());
        return kHostError;
    }
    cdrw::attach_pc(&pc);
    cdrw::reset_program_state();

    std::vector<std::uint8_t> saved;
    Failure failure;
    if (!backup_pass(argc, saved, failure)) {
        cdrw::printf("\nBackup failed at the %s: %s.\n", failure.step.c_str(), failure.detail.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "cdrwupd: --backup: failed at the %s: %s; \"%s\" was not written\n", failure.step.c_str(),
                     failure.detail.c_str(), path.c_str());
        return kBackupFailed;
    }
    if (!file.commit(saved)) {
        std::fflush(stdout);
        std::fprintf(stderr, "cdrwupd: --backup: \"%s\" could not be written in full\n", path.c_str());
        return kHostError;
    }
    const cdrw::strucManuInfo& row = cdrw::_rManuInfo[cdrw::_bFlashId];
    std::string digest = sha256_hex(saved);
    cdrw::printf("Saved %s: %s, %d bytes\nSHA-256 %s\n", path.c_str(), row.pcFlashStr, static_cast<int>(saved.size()),
                 digest.c_str());
    return 0;
}

}  // namespace app

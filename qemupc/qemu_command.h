// A simulated PC's layout as a QEMU command line.
//
// QEMU can put a CD drive or a hard disk on each of the four positions and
// give a CD drive its INQUIRY revision (`ver=`); a disk needs an image file,
// which the caller makes. Everything else of a drive (the upgrade mode and its
// flash chip, the INQUIRY name and length, the interrupt behaviour, faults)
// has no QEMU counterpart: such a drive gets one note saying what is left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/machine_config.h"

namespace qemupc {

struct QemuCommand {
    std::vector<std::string> argv;     // argv[0] is the QEMU program
    std::vector<std::string> notes;    // one line per drive QEMU cannot model in full
    std::vector<std::filesystem::path> disk_images;  // to be made before QEMU starts
};

// What QEMU's CD drive answers for INQUIRY, whatever it is told.
inline constexpr const char* kQemuVendor = "QEMU";
inline constexpr const char* kQemuProduct = "QEMU DVD-ROM";
inline constexpr int kQemuInquiryLength = 36;

// The QEMU program the command starts (found on PATH).
inline constexpr const char* kQemuProgram = "qemu-system-x86_64";

// Disk images go into `image_dir`. False, with `error` naming the drive and
// the field, for a value that cannot go into a QEMU device option (a
// revision holding control bytes, say).
bool qemu_command(const sim::MachineConfig& config, const std::filesystem::path& image_dir, QemuCommand& command,
                  std::string& error);

}  // namespace qemupc

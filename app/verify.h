// cdrwupd --verify FILE: the chosen drive's flash, read as --backup reads it
// (driver/backup_read.h), compared with a firmware or a release file's
// firmware over the image's 256 KB. Nothing is written, to the drive or to
// a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc.h"

namespace app {

// Returns 0 when the flash holds `firmware`, kFlashDiffers when it does not
// (the console says how many bytes differ and where the first is), or
// kBackupFailed when a step of the read failed. `path` names the file.
int run_verify(cdrw::Pc& pc, const std::string& path, const std::vector<std::uint8_t>& firmware, int argc);

}  // namespace app

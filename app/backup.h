// cdrwupd --backup FILE: the host's side of a read-only pass over the drive
// the operator chooses (driver/backup_read.h walks the program through it).
// FILE gets the chip's bytes only when both reads agree, and FILE.json
// beside it the drive and chip they came from; nothing is ever written to
// the drive but the identification and read-mode commands.
#pragma once

#include <string>

#include "platform/pc.h"

namespace app {

// Exit status of a backup that failed at one of its steps (the message says
// which); FILE is then absent and the drive taken out of upgrade mode (the
// message says so when it still shows upgrade mode).
constexpr int kBackupFailed = 5;

struct BackupTarget {
    std::string path;    // FILE
    bool force = false;  // an existing FILE and FILE.json may be replaced
};

// The description of FILE written beside it.
std::string backup_description_path(const std::string& path);

// Empty when FILE and FILE.json may be written; otherwise the one line that
// refuses them: an empty name, a folder, anything there that is not a
// regular file, or without force a file already there. Touches nothing, so
// it is asked before the drive (and on the real PC before any port).
std::string backup_target_refusal(const BackupTarget& target);

// Returns 0 when FILE holds the chip, kBackupFailed when a step failed, or
// kHostError when FILE is refused or cannot be written.
int run_backup(cdrw::Pc& pc, const BackupTarget& target, int argc);

}  // namespace app

// cdrwupd --backup FILE: a read-only pass over the drive the operator
// chooses. Discovery and choice as the program runs them (same list, prompt
// and revision check), upgrade-mode entry, chip identification, two reads of
// the whole chip through the flash byte window, the leave. FILE gets the
// chip's bytes only when both reads agree; nothing is ever written to the
// drive but the identification and read-mode commands.
#pragma once

#include <string>

#include "platform/pc.h"

namespace app {

// Exit status of a backup that failed at one of its steps (the message says
// which); FILE is then absent and the drive taken out of upgrade mode (the
// message says so when it still shows upgrade mode).
constexpr int kBackupFailed = 5;

// Returns 0 when FILE holds the chip, kBackupFailed when a step failed, or
// kHostError when FILE cannot be written.
int run_backup(cdrw::Pc& pc, const std::string& path, int argc);

}  // namespace app

// Machine files: a simulated PC described in TOML.
#pragma once

#include <string>
#include <vector>

#include "sim/machine_config.h"

namespace app {

// Reads and checks the machine file at `path`. On failure `error` is one
// line naming the file, the field and what is wrong, and `config` is left
// as it was. A flash file is looked for relative to the machine file's folder.
// Both are read from regular files only, the machine file up to 1 MB and 64
// levels of nesting, before the TOML parser sees it.
// Warnings (a field that is valid but likely a mistake) go to standard error,
// one line each, and the run goes on.
bool load_machine_file(const std::string& path, sim::MachineConfig& config, std::string& error);
// The same, with the warnings handed back instead.
bool load_machine_file(const std::string& path, sim::MachineConfig& config, std::string& error,
                       std::vector<std::string>& warnings);

// A drive type as a machine file names it: "cdrw", "cdrom" or "disk".
const char* drive_type_name(sim::DriveType type);

}  // namespace app

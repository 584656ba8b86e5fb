// What --version prints, and the versions the report names.
#pragma once

#include <string>

namespace app {

// The host's own version (the build's project version).
const char* host_version();
// The program's version text, as its banner shows it.
const char* program_version();
// The packed firmware this build made, for the report's comparison; "" when unknown.
const char* packed_firmware_path();

// The host and program versions and the firmware image in use, one per line.
std::string version_text();

}  // namespace app

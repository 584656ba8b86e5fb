// The host's command line: `cdrwupd [options] [-- ARG...]`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realpc/channel_map.h"

namespace app {

// Exit status of a problem of the host itself: a bad option, an unreadable
// or invalid machine file, an output file that cannot be written.
constexpr int kHostError = 2;
// Exit status of a run stopped by the watchdog (the program would hang).
constexpr int kHangStatus = 3;
// Exit status of a --verify whose drive's flash differs from the file.
constexpr int kFlashDiffers = 6;
// Exit status of a --require-upgrade run in which no drive was upgraded.
constexpr int kNoDriveUpgraded = 7;

// The text of --help.
std::string usage();

struct Options {
    std::optional<std::string> machine;  // machine file; none: the demo PC
    std::optional<std::string> keys;     // escapes already decoded
    bool screen = false;
    bool raw_console = false;           // off a terminal: the console stream as printed
    std::optional<std::string> dump;    // folder for drive<position>.bin
    std::optional<std::string> report;  // JSON report file
    std::optional<std::string> trace;   // decoded port accesses
    bool trace_all = false;             // the flash window's accesses too
    std::optional<double> speed;        // times real time, 0: not paced; none: as the terminal suggests
    std::optional<double> budget_s;     // watchdog budget; none: the PC's own
    std::string firmware;               // the packed release, for the report
    bool list_chips = false;            // print the chip table and stop
    bool json = false;                  // --list-chips as JSON
    bool hardware = false;              // run on this PC's own IDE ports
    bool qemu = false;                  // the simulated PC with QEMU's IDE devices
    std::optional<double> qemu_limit_s; // --qemu: QEMU's time to answer, all answers together; none: the default
    std::optional<std::string> record;  // --hardware: machine file of the drives found
    std::optional<std::string> image;   // release file to run with in place of the built-in image
    std::string image_sha256;           // the published SHA-256 of that whole file, lower case; empty: none
    std::optional<std::string> backup;  // read the chosen drive's flash into this file, write nothing
    bool force = false;                 // --backup may replace an existing file
    std::optional<std::string> verify;  // compare the chosen drive's flash with this firmware or release file, write nothing
    std::optional<int> position;        // answer the drive prompt with the drive at this IDE position (0 to 3)
    bool require_upgrade = false;       // a run that upgrades no drive ends with kNoDriveUpgraded
    realpc::ChannelMap channels;          // --hardware: where the program's two channels are
    bool list_controllers = false;      // --hardware: list the disk controllers and stop
    std::vector<std::string> program_args;

    int program_argc() const { return 1 + static_cast<int>(program_args.size()); }
};

struct Parsed {
    std::optional<Options> options;  // set when the run goes ahead
    int status = 0;                  // otherwise the host ends with this status
    std::string output;              // text for standard output (--help, --version)
    std::string error;               // one line for standard error
};

// `args` without the host's own name.
Parsed parse_options(const std::vector<std::string>& args);

// C escapes \r \n \t \0 \\ and \xNN; false with a message for anything else.
bool decode_keys(std::string_view text, std::string& keys, std::string& error);

}  // namespace app

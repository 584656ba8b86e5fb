// Scenario harness of the tests and the benchmarks: a machine, keys and
// arguments in; the exit status, the screen, the console stream and the
// machine (flash, drive state) out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_config.h"

namespace scenario {

// The firmware release the build packed into the updater.
const std::vector<std::uint8_t>& packed_firmware();
// Its checksum as the updater prints it: the byte sum modulo 65536.
std::uint16_t firmware_checksum();

sim::DriveConfig cdrw(int position, std::string revision = "Y.1W", std::string chip = "SST(SST39SF020)");
sim::DriveConfig cdrom(int position, std::string revision = "D.2A");
sim::DriveConfig disk(int position);
sim::MachineConfig machine(std::vector<sim::DriveConfig> drives);

// Puts the drive `config` describes at its place in `pc` and returns it.
sim::AtapiDrive& attach_drive(sim::Machine& pc, const sim::DriveConfig& config);

// How many times `what` occurs in `text` (overlapping ones too).
int occurrences(std::string_view text, std::string_view what);

struct Result {
    std::unique_ptr<sim::Machine> machine;
    int status = -1;
    bool hang = false;
    std::string console;  // everything printed, as printed

    std::vector<std::string> rows() const { return machine->screen().rows(); }
    std::string screen() const { return machine->screen().text(); }
    bool screen_has(std::string_view text) const { return screen().find(text) != std::string::npos; }
    bool console_has(std::string_view text) const { return console.find(text) != std::string::npos; }
};

// Runs the updater on a fresh machine. `setup` can change the machine before
// the run (heap limit, keys pressed ahead, a trace).
Result run(const sim::MachineConfig& config, std::string_view keys, int argc = 1,
           const std::function<void(sim::Machine&)>& setup = {});

}  // namespace scenario

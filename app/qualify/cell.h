// One cell of a qualification: a simulated PC, the keys typed on it, and,
// for a cell of the matrix, the conditions it was made from and the outcome
// those conditions fix.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine_config.h"

namespace sim {
struct FieldRow;
}

namespace app::qualify {

// A counted fault that fires on every operation it can.
constexpr int kAlways = INT_MAX;

// A fault a machine file can give a drive: its row of the field table
// (sim/machine_fields.h); see fault_rules.h for how the matrix uses each.
struct Fault {
    const sim::FieldRow* row = nullptr;  // none: no fault
    int count = 0;   // counted faults
    int window = 0;  // counted faults: the image window they are placed in (0: from the start)
};

// Where the drive's flash starts from.
enum class FlashStart { Older, Erased, Random };

enum class Layout { Uniform, Real };

struct Conditions {
    int chip_row = 0;
    Layout layout = Layout::Uniform;
    Fault fault;
    std::uint64_t port_cycle_ns = 1000;
    sim::PacketDrq drq = sim::PacketDrq::Microprocessor;
    bool neighbour_disk = true;  // a disk beside the drive on its channel, or an empty place
    FlashStart flash = FlashStart::Older;
    std::string revision;
    bool fits = true;  // the revision is one the drive family carries, not one outside the pattern
};

// One drive of a cell's PC; its flash bytes are made when the PC is built.
struct DriveSpec {
    sim::DriveConfig config;  // `flash` unset
    FlashStart flash = FlashStart::Older;
    std::uint64_t flash_seed = 0;  // FlashStart::Random
};

// What the program must do with the chosen drive, where the conditions fix it.
struct Expected {
    enum class Kind { Upgraded, Refused, Error };
    Kind kind = Kind::Upgraded;
    int error = 0;  // Kind::Error: the program's error code
};

struct Cell {
    std::size_t index = 0;
    std::string part;    // the part of the matrix it belongs to ("chips", "faults", ..., "random")
    int row = -1;        // the chip-table row the table shows it in; -1: a PC without a CD-RW drive
    std::string column;  // its conditions apart from the chip, as the table's key names them
    std::uint64_t port_cycle_ns = 1000;
    std::vector<DriveSpec> drives;
    std::string keys;
    int chosen = -1;  // the position the keys choose, where the cell knows it
    std::optional<Conditions> conditions;  // matrix cells
    std::optional<Expected> expected;
};

// The simulated PC of a cell, flash contents included.
sim::MachineConfig machine_of(const Cell& cell);
// The flash bytes a drive of a cell starts from; empty for the older firmware
// the simulated drive carries of itself.
std::vector<std::uint8_t> flash_bytes(const DriveSpec& drive);

// splitmix64: a small generator whose stream depends on the seed alone, for
// the random flash bytes and the random PCs.
std::uint64_t splitmix64(std::uint64_t& state);

// The revision pattern as the program shows it ("Y.*W") fits `revision`:
// characters 0, 1 and 3, letter case ignored, missing ones as NUL.
bool revision_fits(const std::string& pattern, const std::string& revision);
// A revision like `base` that the pattern does not fit: its character 3 moved off.
std::string revision_outside(const std::string& pattern, const std::string& base);

// The fault's key, "none" for no fault; whether it counts down as it fires.
std::string_view fault_name(const Fault& fault);
bool counted(const Fault& fault);
const char* flash_start_name(FlashStart start);
const char* drq_name(sim::PacketDrq drq);
// The name of the cell as a person reads it: chip and conditions.
std::string describe(const Cell& cell);
// The conditions as the records carry them.
nlohmann::json conditions_json(const Cell& cell);

// The program's error messages, by code, as its table holds them.
const char* error_message(int code);
constexpr int kErrorCodes = 14;

}  // namespace app::qualify

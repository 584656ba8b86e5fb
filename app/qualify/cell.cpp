/*
 * Builds a cell's simulated PC and puts its conditions into words and JSON. machine_of() copies
 * the drives and fills in their flash through flash_bytes(), whose random contents come from the
 * stored seed, so the same cell gives the same bytes again. conditions_json() has one shape for a
 * matrix cell and another for a random PC.
 */
#include "app/qualify/cell.h"

#include "driver/driver.h"

#include <cctype>

#include "app/machine_file.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"

namespace app::qualify {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The revision characters the program compares, and the pattern places they
// are compared with ("Y.*W": 0, 1 and 3).
constexpr int kCompared[3] = {0, 1, 3};

// A place beyond the end reads as NUL, so a short revision can be compared without reading out of
// range.
char at(const std::string& text, int index) {
    return index < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(index)] : '\0';
}

}  // namespace

std::uint64_t splitmix64(std::uint64_t& state) {
    // The caller's state advances by a fixed step, wrapping modulo 2^64, and the lines below mix a
    // copy; the state itself stays a plain counter.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::vector<std::uint8_t> flash_bytes(const DriveSpec& drive) {
    // Empty too for a drive without a chip, whose negative index must not reach the catalogue.
    if (drive.flash == FlashStart::Older || drive.config.chip < 0) return {};
    const std::uint32_t size = sim::chip_catalogue()[static_cast<std::size_t>(drive.config.chip)].size;
    // 0xFF throughout is the erased start; the random start overwrites it.
    std::vector<std::uint8_t> bytes(size, 0xFF);
    if (drive.flash == FlashStart::Random) {
        std::uint64_t state = drive.flash_seed;
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            std::uint64_t word = splitmix64(state);
            // Low byte first whatever the host's byte order: a word of 0x0102 gives 02, then 01,
            // then zeros. The second bound cuts the last word when the size is no multiple of 8.
            for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
                bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    return bytes;
}

sim::MachineConfig machine_of(const Cell& cell) {
    sim::MachineConfig machine;
    machine.port_cycle_ns = cell.port_cycle_ns;
    for (const DriveSpec& drive : cell.drives) {
        sim::DriveConfig config = drive.config;
        if (drive.flash != FlashStart::Older) config.flash = flash_bytes(drive);
        machine.drives.push_back(std::move(config));
    }
    return machine;
}

bool revision_fits(const std::string& pattern, const std::string& revision) {
    // With "Y.*W", "y.7w" fits; "Y.7" does not, since its place 3 is NUL. The dot is compared as a
    // plain character, and place 2 is not looked at.
    const char shown[3] = {at(pattern, 0), at(pattern, 1), at(pattern, 3)};
    for (int i = 0; i < 3; ++i)
        if (lower(at(revision, kCompared[i])) != lower(shown[i])) return false;
    return true;
}

std::string revision_outside(const std::string& pattern, const std::string& base) {
    std::string revision = base;
    // Four characters make place 3 writable: a shorter base is filled with blanks, a longer one
    // cut.
    revision.resize(4, ' ');
    // The last compared character moved off the pattern's is enough, and the
    // sharpest: the others still fit.
    char& last = revision[3];
    // A base already outside is left alone. For "Y.*W", "Y.7W" becomes "Y.7X"; had the pattern
    // ended in X, Q would be taken.
    if (revision_fits(pattern, revision))
        for (char candidate : std::string("XQZ09"))
            if (lower(candidate) != lower(at(pattern, 3))) {
                last = candidate;
                break;
            }
    return revision;
}

std::string_view fault_name(const Fault& fault) { return fault.row ? fault.row->key : "none"; }

bool counted(const Fault& fault) { return fault.row && fault.row->chip_fault; }

const char* flash_start_name(FlashStart start) {
    switch (start) {
    case FlashStart::Older: return "older";
    case FlashStart::Erased: return "erased";
    case FlashStart::Random: return "random";
    }
    return "";
}

// Empty for a value the table lacks. data() is a whole C string here because literals end in NUL.
const char* drq_name(sim::PacketDrq drq) {
    // The machine file's own names, each a literal.
    for (const sim::FieldName& name : sim::field_names::kPacketDrqTypes)
        if (name.value == static_cast<int>(drq)) return name.name.data();
    return "";
}

std::string describe(const Cell& cell) {
    // A negative row has no catalogue entry, so it is answered in words.
    std::string chip = cell.row >= 0 ? sim::chip_catalogue()[static_cast<std::size_t>(cell.row)].name : "no CD-RW drive";
    return chip + ", " + cell.column;
}

nlohmann::json conditions_json(const Cell& cell) {
    if (!cell.conditions) {
        // A random PC: every drive as drawn.
        nlohmann::json drives = nlohmann::json::array();
        for (const DriveSpec& spec : cell.drives) {
            const sim::DriveConfig& d = spec.config;
            nlohmann::json drive = {{"position", d.position},
                                    {"type", drive_type_name(d.type)},
                                    {"revision", d.revision},
                                    {"packet_drq", drq_name(d.packet_drq)},
                                    {"irq_wired", d.irq_wired}};
            if (d.type == sim::DriveType::Cdrw) {
                drive["chip"] = sim::chip_catalogue()[static_cast<std::size_t>(d.chip)].name;
                drive["sectors_kb"] = d.sectors_kb;
                drive["flash"] = flash_start_name(spec.flash);
                nlohmann::json faults = nlohmann::json::object();
                for (const sim::FieldRow& row : sim::kMachineFields) {
                    if (row.place != sim::FieldPlace::Faults) continue;
                    // A fault the drive has no value for is recorded as 0 or false, so the CD-RW
                    // drives' records list the same keys.
                    const std::int64_t value = sim::field_value(row, d).value_or(0);
                    faults[std::string(row.key)] =
                        row.kind == sim::FieldKind::Boolean ? nlohmann::json(value != 0) : nlohmann::json(value);
                }
                drive["faults"] = std::move(faults);
            }
            drives.push_back(std::move(drive));
        }
        return {{"port_cycle_ns", cell.port_cycle_ns}, {"drives", std::move(drives)}};
    }
    const Conditions& c = *cell.conditions;
    nlohmann::json fault = {{"kind", fault_name(c.fault)}};
    if (counted(c.fault)) {
        // The sentinel is written as a word so that INT_MAX is not read as a real count.
        fault["count"] = c.fault.count == kAlways ? nlohmann::json("always") : nlohmann::json(c.fault.count);
        fault["window"] = c.fault.window;
    }
    return {{"chip", sim::chip_catalogue()[static_cast<std::size_t>(c.chip_row)].name},
            {"chip_row", c.chip_row},
            {"layout", c.layout == Layout::Real ? "real" : "uniform"},
            {"fault", std::move(fault)},
            {"port_cycle_ns", c.port_cycle_ns},
            {"packet_drq", drq_name(c.drq)},
            {"neighbour", c.neighbour_disk ? "disk" : "empty"},
            {"flash", flash_start_name(c.flash)},
            {"revision", c.revision},
            {"fits", c.fits}};
}

// Codes outside 0 to 13 give an empty text instead of reading beyond the table.
const char* error_message(int code) {
    // The program's own texts: the message a status of its own must come with.
    return code >= 0 && code < kErrorCodes ? cdrw::_ppcErrMsg[code] : "";
}

}  // namespace app::qualify

/*
 * Turns a TOML description of a PC into a sim::MachineConfig, guided by the rows of
 * sim::kMachineFields, which give the keys, bounds and drive types. The file's size and nesting
 * are checked before it is parsed; then the reading goes down from the machine to its drives and
 * their faults. The first failed check throws Invalid, which load_machine_file turns into one
 * error line. Warnings travel through a file-wide pointer set during the read, so two reads must
 * not overlap. Rows are read in table order, and several rely on earlier ones.
 */
#include "app/machine_file.h"

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <type_traits>

#include <toml++/toml.h>

#include "app/closest.h"
#include "app/regular_file.h"
#include "app/toml_nesting.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"

namespace app {

namespace {

namespace fs = std::filesystem;

// A machine file is a few hundred bytes and nests three levels deep
// ([[drive]], its table, [drive.faults]); far past either is no machine file.
constexpr std::size_t kMaxMachineFileBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxNesting = 64;
// A path in a message is cut past this (it may be anything the operator typed).
constexpr std::size_t kShownPath = 1024;

// A field that does not pass: caught once, where the one line is made.
struct Invalid {
    // The path to the value as the readers built it on the way down, with array indexes counted
    // from 0, such as drive[1].faults.from_kb.
    std::string field;
    std::string problem;
};

// Since this does not return, the typed readers below can end in it without a return value, and
// code after a check may rely on the check having passed.
[[noreturn]] void invalid(std::string field, std::string problem) { throw Invalid{std::move(field), std::move(problem)}; }

// A value as it is shown in a message: quoted, kept on one line, and cut
// when long (a value may be most of a 1 MB file).
std::string shown(std::string_view text) {
    // Counts bytes of the input, not of the result: 60 bytes are shown whole, 61 lose the last one
    // and gain the dots, and escapes can make the shown text longer than 60.
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            // Room for a backslash, an x, two hex digits and the closing NUL: a line feed becomes
            // \x0A.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + (text.size() > kShown ? "\"..." : "\"");
}

const char* type_name(toml::node_type type) {
    switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a floating-point number";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

// Gives both sides of the mismatch, for example "expected an integer, found a string".
[[noreturn]] void wrong_type(const std::string& field, const char* expected, const toml::node& node) {
    invalid(field, std::string("expected ") + expected + ", found " + type_name(node.type()));
}

// The readers look up the keys they know and would pass over a misspelled one in silence, so each
// table goes through this check before its values are read.
void known_fields(const toml::table& table, const std::string& prefix, const std::vector<std::string>& known) {
    for (auto&& [key, node] : table) {
        bool found = false;
        for (const std::string& name : known) found = found || key.str() == name;
        if (!found)
            invalid(prefix + cut_for_message(std::string(key.str()), 60),
                    "unknown field" + did_you_mean(key.str(), known));
    }
}

// The keys a table at `place` takes, in the order of the field table.
std::vector<std::string> keys_at(sim::FieldPlace place) {
    // A faults table also takes the rows marked also_in_faults, though their own place is
    // elsewhere; without them known_fields would refuse older files.
    std::vector<std::string> keys;
    for (const sim::FieldRow& row : sim::kMachineFields)
        if (row.place == place) keys.emplace_back(row.key);
    if (place == sim::FieldPlace::Faults)
        for (const sim::FieldRow& row : sim::kMachineFields)
            if (row.also_in_faults) keys.emplace_back(row.key);
    return keys;
}

// Where the warnings of the file being read go, while it is read.
std::vector<std::string>* warnings_out = nullptr;

// Ties warnings_out to a scope: the destructor clears it also when Invalid is thrown through the
// read, so it does not keep pointing at a vector that is gone. A copy would clear it too early,
// hence no copying.
struct CollectWarnings {
    explicit CollectWarnings(std::vector<std::string>& into) { warnings_out = &into; }
    ~CollectWarnings() { warnings_out = nullptr; }
    CollectWarnings(const CollectWarnings&) = delete;
    CollectWarnings& operator=(const CollectWarnings&) = delete;
};

// The erase sectors a chip really has, from address 0, in KB: boot-block
// parts have their own (the catalogue's); the rest are uniform at the
// table's sector size.
std::vector<std::uint32_t> own_layout_kb(const sim::ChipModel& chip) {
    if (!chip.real_sectors_kb.empty()) return chip.real_sectors_kb;
    if (chip.sector_size == 0) return {chip.size / 1024};  // page-write parts erase as a whole
    // A 262144-byte chip with 4096-byte sectors gives 64 entries of 4.
    return std::vector<std::uint32_t>(chip.size / chip.sector_size, chip.sector_size / 1024);
}

std::string layout_text(const std::vector<std::uint32_t>& sectors) {
    std::string text = "[";
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        // Up to six sectors are listed in full. Beyond that the first four stand for the rest: 64
        // sectors of 4 KB read "[4, 4, 4, 4, ... (64 sectors)]".
        if (i == 4 && sectors.size() > 6) {
            text += ", ... (" + std::to_string(sectors.size()) + " sectors)";
            break;
        }
        if (i) text += ", ";
        text += std::to_string(sectors[i]);
    }
    return text + "]";
}

// The node's type has to match exactly, here and in the two readers below: 1.0 or "1" is refused
// where an integer belongs, not converted.
std::int64_t integer(const toml::node& node, const std::string& field) {
    if (const auto* value = node.as_integer()) return value->get();
    wrong_type(field, "an integer", node);
}

bool boolean(const toml::node& node, const std::string& field) {
    if (const auto* value = node.as_boolean()) return value->get();
    wrong_type(field, "a boolean", node);
}

std::string text(const toml::node& node, const std::string& field) {
    if (const auto* value = node.as_string()) return value->get();
    wrong_type(field, "a string", node);
}

// Printable ASCII that fits where it goes ("INQUIRY vendor", 8 characters).
std::string inquiry_text(const toml::node& node, const std::string& field, std::string_view holder, std::size_t room) {
    std::string value = text(node, field);
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            invalid(field, shown(value) + " holds a character that is not printable ASCII");
    // With the characters known to be ASCII, the size in bytes is also the number of characters
    // the message gives.
    if (value.size() > room)
        invalid(field, shown(value) + " is " + std::to_string(value.size()) + " characters; " + std::string(holder) +
                           " holds at most " + std::to_string(room));
    return value;
}

// What a field may be: "0 to 3", "0 to 10000000 microseconds", "cdrw, cdrom or disk".
std::string choices(const sim::FieldRow& row) {
    if (row.kind == sim::FieldKind::Enum) {
        std::string text;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            if (i > 0) text += i + 1 == row.names.size() ? " or " : ", ";
            text += row.names[i].name;
        }
        return text;
    }
    return std::to_string(row.min) + " to " + std::to_string(row.max) + (row.unit.empty() ? "" : " ") +
           std::string(row.unit);
}

// Checks the value against its row before it is stored, each kind of bound with its own wording. A
// range also shows its limits: with 0 to 3, a 4 gives "4 is out of range (0 to 3)".
std::int64_t bounded(const sim::FieldRow& row, const toml::node& node, const std::string& field) {
    std::int64_t value = integer(node, field);
    switch (row.bound) {
    case sim::FieldBound::Positive:
        if (value < row.min) invalid(field, std::to_string(value) + " is not positive");
        break;
    case sim::FieldBound::Count:
        if (value < row.min) invalid(field, std::to_string(value) + " is negative; a fault count is 0 or more");
        if (value > row.max) invalid(field, std::to_string(value) + " is too large");
        break;
    case sim::FieldBound::Range:
        if (value < row.min || value > row.max)
            invalid(field, std::to_string(value) + " is out of range (" + choices(row) + ")");
        break;
    }
    return value;
}

// An integer, boolean, text or enum field, into its member of `target`
// (the machine; or a drive, for its own fields and its faults).
template <class Target>
void read_plain(const sim::FieldRow& row, const toml::node& node, const std::string& field, Target& target) {
    switch (row.kind) {
    case sim::FieldKind::Integer: sim::set_field(row, target, bounded(row, node, field)); return;
    case sim::FieldKind::Boolean: sim::set_field(row, target, boolean(node, field)); return;
    case sim::FieldKind::Enum: {
        std::string name = text(node, field);
        for (const sim::FieldName& choice : row.names)
            if (choice.name == name) {
                sim::set_field(row, target, choice.value);
                return;
            }
        // Reached when no name matched. It throws, so the case does not run on into the next one.
        invalid(field, shown(name) + " is not " + std::string(row.noun) + " (" + choices(row) + ")");
    }
    case sim::FieldKind::String:
        // Text members are looked up in a drive alone; for another target this branch is not
        // compiled, so text_field need not accept one.
        if constexpr (std::is_same_v<Target, sim::DriveConfig>)
            if (std::string* to = sim::text_field(row, target))
                *to = inquiry_text(node, field, row.holder, static_cast<std::size_t>(row.max));
        return;
    case sim::FieldKind::Array:
    case sim::FieldKind::Table: return;  // read by rules of their own
    }
}

// `packet_irq`, which older files give for the packet DRQ type: true is the
// interrupt type, false one of the others.
void read_interrupt_type(const sim::FieldRow& row, const toml::node& node, const std::string& field,
                         const toml::table& table, const std::string& prefix, sim::DriveConfig& drive) {
    // Needs packet_drq to be settled already, which read_drive sees to by reading an older form
    // straight after the row it stands for. A contradiction needs both keys in the file. With the
    // older key alone, true selects the interrupt type and false leaves the default as it is.
    bool irq = boolean(node, field);
    bool interrupt_type = drive.packet_drq == sim::PacketDrq::Interrupt;
    if (const toml::node* type = table.get(row.older_form_of); type && irq != interrupt_type)
        invalid(field, std::string(irq ? "true" : "false") + " contradicts " + std::string(row.older_form_of) +
                           " = " + shown(text(*type, prefix + "." + std::string(row.older_form_of))));
    if (irq) drive.packet_drq = sim::PacketDrq::Interrupt;
}

int read_chip(const toml::node& node, const std::string& field) {
    std::string name = text(node, field);
    int row = sim::find_chip(name);
    // The row number is what the drive stores as its chip, and chip_of() later uses it as an index
    // into the same catalogue.
    if (row >= 0) return row;
    std::vector<std::string> names;
    for (const sim::ChipModel& chip : sim::chip_catalogue()) {
        names.emplace_back(chip.name);
        // A name with a part in parentheses is offered in both forms, so a typing error in the
        // short form still finds its neighbour: "A (B)" adds "B" as well.
        std::string_view full = chip.name;
        std::size_t open = full.find('('), close = full.rfind(')');
        if (open != std::string_view::npos && close > open) names.emplace_back(full.substr(open + 1, close - open - 1));
    }
    invalid(field, shown(name) + " is not in the chip table" + did_you_mean(name, names, 3) +
                       "; cdrwupd --list-chips shows them all");
}

std::vector<std::uint32_t> read_sectors(const toml::node& node, const std::string& field, const sim::ChipModel& chip) {
    const toml::array* array = node.as_array();
    if (!array) wrong_type(field, "an array of integers", node);
    std::vector<std::uint32_t> sectors;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < array->size(); ++i) {
        std::string element = field + "[" + std::to_string(i) + "]";
        std::int64_t kb = integer(*array->get(i), element);
        if (kb <= 0) invalid(element, std::to_string(kb) + " is not a positive number of KB");
        // With this and the check above, each size lies between 1 KB and the whole chip, so the
        // narrowing cast below keeps its value.
        if (kb > chip.size / 1024) invalid(element, std::to_string(kb) + " KB is larger than the chip");
        total += kb;
        sectors.push_back(static_cast<std::uint32_t>(kb));
    }
    // The layout has to cover the chip exactly. For a 256 KB chip [128, 128] passes, while [128,
    // 64] is refused as adding up to 192 KB.
    if (total * 1024 != chip.size)
        invalid(field, "the sectors add up to " + std::to_string(total) + " KB; " + chip.name + " holds " +
                           std::to_string(chip.size / 1024) + " KB");
    return sectors;
}

std::vector<std::uint8_t> read_flash(const toml::node& node, const std::string& field, const fs::path& folder,
                                     const sim::ChipModel& chip) {
    std::string name = text(node, field);
    // A relative name is taken from the machine file's folder, not from the current directory; an
    // absolute name replaces the folder, as the path operator does.
    fs::path path = folder / name;
    std::vector<std::uint8_t> contents;
    std::string why;
    // The chip's size is the reading limit, so a larger file is refused here. A smaller one reads
    // without a problem and is caught by the size check after the switch.
    switch (read_regular_file(path.string(), chip.size, contents, why)) {
    case FileProblem::None: break;
    case FileProblem::Unreadable:
        invalid(field, shown(name) + " cannot be read (" + cut_for_message(path.string(), kShownPath) + ": " + why + ")");
    case FileProblem::NotRegular: invalid(field, shown(name) + " is not a regular file (" + why + ")");
    case FileProblem::TooLarge:
        invalid(field, shown(name) + " is " + why + "; " + chip.name + " holds " + std::to_string(chip.size));
    }
    if (contents.size() != chip.size)
        invalid(field, shown(name) + " is " + std::to_string(contents.size()) + " bytes; " + chip.name + " holds " +
                           std::to_string(chip.size));
    return contents;
}

void read_faults(const toml::node& node, const std::string& field, const toml::table& drive_table,
                 sim::DriveConfig& drive) {
    const toml::table* table = node.as_table();
    if (!table) wrong_type(field, "a table", node);
    // Checked against the keys for faults, which include the older switches handled in the second
    // loop.
    known_fields(*table, field + ".", keys_at(sim::FieldPlace::Faults));
    for (const sim::FieldRow& row : sim::kMachineFields)
        if (row.place == sim::FieldPlace::Faults)
            if (const toml::node* n = table->get(row.key))
                read_plain(row, *n, field + "." + std::string(row.key), drive);
    // Switches of the drive that older files give among its faults: the
    // same switch, and where both places give it they agree.
    for (const sim::FieldRow& row : sim::kMachineFields) {
        const toml::node* n = row.also_in_faults ? table->get(row.key) : nullptr;
        if (!n) continue;
        const std::string older = field + "." + std::string(row.key);
        bool value = boolean(*n, older);
        // Compares with the value the drive holds by now, so the field table has to list such a
        // switch before the faults row. If the drive's own table lacks the key there is nothing to
        // contradict, and the value given among the faults is used.
        if (drive_table.contains(row.key) && sim::field_value(row, drive) != std::int64_t{value})
            invalid(older, std::string(value ? "true" : "false") + " contradicts " + std::string(row.key) + " = " +
                               (value ? "false" : "true"));
        sim::set_field(row, drive, value);
    }
}

// Valid once the chip field has been read; the sector layout and the flash file depend on it, so
// their rows have to come after the chip's.
const sim::ChipModel& chip_of(const sim::DriveConfig& drive) {
    return sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
}

void read_drive_field(const sim::FieldRow& row, const toml::table& table, const std::string& prefix,
                      const fs::path& folder, sim::DriveConfig& drive) {
    const std::string field = prefix + "." + std::string(row.key);
    // The checks below go by this bit, so the drive's type has to be read before the fields that
    // depend on it.
    const std::uint8_t type = sim::drive_type_bit(drive.type);
    const toml::node* node = table.get(row.key);
    if (!node) {
        // `required` is a set of drive-type bits. A field this type can do without keeps the
        // default from DriveConfig.
        if (!(row.required & type)) return;
        if (row.required == sim::kEveryDriveType)
            invalid(field, "missing; every drive needs one (" + choices(row) + ")");
        invalid(field, std::string("missing; a ") + drive_type_name(drive.type) + " drive needs one");
    }
    // What only a CD-RW drive takes belongs to its flash chip.
    if (!(row.types & type))
        invalid(field, std::string("a ") + drive_type_name(drive.type) + " drive has no flash chip");
    switch (row.form) {
    case sim::FieldForm::Plain:
    case sim::FieldForm::Text: read_plain(row, *node, field, drive); return;
    case sim::FieldForm::InterruptType: read_interrupt_type(row, *node, field, table, prefix, drive); return;
    case sim::FieldForm::ChipName: drive.chip = read_chip(*node, field); return;
    case sim::FieldForm::SectorLayout: drive.sectors_kb = read_sectors(*node, field, chip_of(drive)); return;
    case sim::FieldForm::FlashFile:
        drive.flash = read_flash(*node, field, folder, chip_of(drive));
        // Keeps the joined path, the one read_flash opened, so later users need not know the
        // machine file's folder.
        drive.flash_file = (folder / text(*node, field)).string();
        return;
    case sim::FieldForm::Faults: read_faults(*node, field, table, drive); return;
    case sim::FieldForm::Drives: return;  // not inside a drive
    }
}

sim::DriveConfig read_drive(const toml::table& table, const std::string& prefix, const fs::path& folder) {
    known_fields(table, prefix + ".", keys_at(sim::FieldPlace::Drive));
    sim::DriveConfig drive;
    for (const sim::FieldRow& row : sim::kMachineFields) {
        // Older spellings are skipped in the main walk and read by the inner loop right after the
        // row they stand for, so they can be compared with its value wherever the table lists
        // them.
        if (row.place != sim::FieldPlace::Drive || !row.older_form_of.empty()) continue;
        read_drive_field(row, table, prefix, folder, drive);
        for (const sim::FieldRow& older : sim::kMachineFields)
            if (older.place == sim::FieldPlace::Drive && older.older_form_of == row.key)
                read_drive_field(older, table, prefix, folder, drive);
    }
    // A layout that differs from the chip's own is allowed, since a rehearsal may want it. It
    // brings a warning unless the file declares the mismatch or nobody collects warnings.
    if (!drive.sectors_kb.empty() && !drive.sectors_kb_mismatch && warnings_out) {
        const sim::ChipModel& model = chip_of(drive);
        if (drive.sectors_kb != own_layout_kb(model))
            warnings_out->push_back(prefix + ".sectors_kb: " + layout_text(drive.sectors_kb) + " is not " +
                                    model.name + "'s own layout " + layout_text(own_layout_kb(model)) +
                                    "; set sectors_kb_mismatch = true if that is on purpose");
    }
    // Checked after the loop, when both the chip and the faults have been read whatever their
    // order in the file.
    if (drive.type == sim::DriveType::Cdrw && drive.faults.from_kb > 0) {
        const sim::ChipModel& model = chip_of(drive);
        // The start has to lie inside the chip: on a 256 KB chip 255 is accepted and 256 refused.
        if (drive.faults.from_kb * 1024 >= model.size)
            invalid(prefix + ".faults.from_kb", std::to_string(drive.faults.from_kb) + " KB is not below the end of " +
                                                    model.name + " (" + std::to_string(model.size / 1024) + " KB)");
    }
    return drive;
}

void read_drives(const toml::node& drives, const std::string& field, const fs::path& folder,
                 sim::MachineConfig& machine) {
    const toml::array* array = drives.as_array();
    if (!array) wrong_type(field, "an array of tables ([[drive]])", drives);
    // For each position, the table that claimed it, such as "drive[0]", so that a second claim can
    // name the first; empty means free.
    std::string taken[4];
    for (std::size_t i = 0; i < array->size(); ++i) {
        std::string prefix = field + "[" + std::to_string(i) + "]";
        const toml::table* table = array->get(i)->as_table();
        if (!table) wrong_type(prefix, "a table", *array->get(i));
        sim::DriveConfig drive = read_drive(*table, prefix, folder);
        // read_drive has held the position to its row's range; these four entries need that range
        // to stay within 0 to 3.
        std::string& owner = taken[drive.position];
        if (!owner.empty())
            invalid(prefix + ".position", std::to_string(drive.position) + " is given twice (also " + owner + ")");
        owner = prefix;
        machine.drives.push_back(std::move(drive));
    }
}

sim::MachineConfig read_machine(const toml::table& root, const fs::path& folder) {
    known_fields(root, "", keys_at(sim::FieldPlace::Machine));
    sim::MachineConfig machine;
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.place != sim::FieldPlace::Machine) continue;
        const toml::node* node = root.get(row.key);
        // A key left out keeps the default of MachineConfig, so an empty file gives the default
        // machine.
        if (!node) continue;
        if (row.form == sim::FieldForm::Drives) read_drives(*node, std::string(row.key), folder, machine);
        else read_plain(row, *node, std::string(row.key), machine);
    }
    return machine;
}

}  // namespace

// From the field table, whose names are string literals: each view ends in a NUL.
const char* drive_type_name(sim::DriveType type) {
    for (const sim::FieldName& name : sim::field_names::kDriveTypes)
        if (name.value == static_cast<int>(type)) return name.name.data();
    return "";
}

bool load_machine_file(const std::string& path, sim::MachineConfig& config, std::string& error) {
    std::vector<std::string> warnings;
    bool loaded = load_machine_file(path, config, error, warnings);
    // A load that fails prints no warnings, because the other overload hands them over after the
    // whole file has been read.
    for (const std::string& warning : warnings) std::fprintf(stderr, "cdrwupd: warning: %s\n", warning.c_str());
    return loaded;
}

bool load_machine_file(const std::string& path, sim::MachineConfig& config, std::string& error,
                       std::vector<std::string>& warnings) {
    const std::string named = cut_for_message(path, kShownPath);
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (read_regular_file(path, kMaxMachineFileBytes, bytes, why)) {
    case FileProblem::None: break;
    case FileProblem::Unreadable: error = named + ": cannot be read (" + why + ")"; return false;
    case FileProblem::NotRegular: error = named + ": is not a regular file (" + why + ")"; return false;
    case FileProblem::TooLarge:
        error = named + ": is larger than 1 MB (" + std::to_string(kMaxMachineFileBytes) +
                " bytes), the most a machine file may be";
        return false;
    }
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Looks at the raw text before the parser gets it, so the parser does not have to descend into
    // extreme nesting. The result is the line where the limit is passed, or 0 when it is not.
    if (std::size_t line = line_nesting_past(content, kMaxNesting)) {
        error = named + ": line " + std::to_string(line) + ": nests more than " + std::to_string(kMaxNesting) +
                " levels deep (dotted keys, tables, arrays); a machine file nests at most " +
                std::to_string(kMaxNesting);
        return false;
    }
    // Empty for a bare file name such as "pc.toml"; flash files are then looked up from the
    // current directory.
    fs::path folder = fs::path(path).parent_path();
    try {
        toml::table root = toml::parse(content, path);
        std::vector<std::string> found;
        {
            CollectWarnings collect(found);
            // The caller's config is assigned after read_machine has returned, so a file that
            // fails a check leaves it unchanged.
            config = read_machine(root, folder);
        }
        for (const std::string& warning : found) warnings.push_back(named + ": " + warning);
        return true;
    } catch (const toml::parse_error& e) {
        const toml::source_position& at = e.source().begin;
        // The parser's wording may quote the file (a key, a value): cut it.
        error = named + ": line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
                cut_for_message(std::string(e.description()));
    } catch (const Invalid& e) {
        // The single place where a failed check becomes text: file, field and problem, separated
        // by colons.
        error = named + ": " + e.field + ": " + e.problem;
    }
    // The path and the parser's wording may hold line breaks, and the caller expects a single
    // line.
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    return false;
}

}  // namespace app

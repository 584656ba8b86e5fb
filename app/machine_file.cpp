#include "app/machine_file.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include <toml++/toml.h>

#include "app/closest.h"
#include "app/regular_file.h"
#include "app/toml_nesting.h"
#include "sim/chip_catalogue.h"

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
    std::string field;
    std::string problem;
};

[[noreturn]] void invalid(std::string field, std::string problem) { throw Invalid{std::move(field), std::move(problem)}; }

// A value as it is shown in a message: quoted, kept on one line, and cut
// when long (a value may be most of a 1 MB file).
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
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

[[noreturn]] void wrong_type(const std::string& field, const char* expected, const toml::node& node) {
    invalid(field, std::string("expected ") + expected + ", found " + type_name(node.type()));
}

void known_fields(const toml::table& table, const std::string& prefix, std::initializer_list<std::string_view> known) {
    for (auto&& [key, node] : table) {
        bool found = false;
        for (std::string_view name : known) found = found || key.str() == name;
        if (!found)
            invalid(prefix + cut_for_message(std::string(key.str()), 60),
                    "unknown field" + did_you_mean(key.str(), std::vector<std::string>(known.begin(), known.end())));
    }
}

// Where the warnings of the file being read go, while it is read.
std::vector<std::string>* warnings_out = nullptr;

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
    return std::vector<std::uint32_t>(chip.size / chip.sector_size, chip.sector_size / 1024);
}

std::string layout_text(const std::vector<std::uint32_t>& sectors) {
    std::string text = "[";
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        if (i == 4 && sectors.size() > 6) {
            text += ", ... (" + std::to_string(sectors.size()) + " sectors)";
            break;
        }
        if (i) text += ", ";
        text += std::to_string(sectors[i]);
    }
    return text + "]";
}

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

std::string inquiry_text(const toml::node& node, const std::string& field, const char* what, std::size_t room) {
    std::string value = text(node, field);
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            invalid(field, shown(value) + " holds a character that is not printable ASCII");
    if (value.size() > room)
        invalid(field, shown(value) + " is " + std::to_string(value.size()) + " characters; INQUIRY " + what +
                           " holds at most " + std::to_string(room));
    return value;
}

// A time in microseconds, up to 10 s: longer than every wait of the updater.
std::uint32_t microseconds(const toml::node& node, const std::string& field) {
    std::int64_t us = integer(node, field);
    if (us < 0 || us > 10'000'000) invalid(field, std::to_string(us) + " is out of range (0 to 10000000 microseconds)");
    return static_cast<std::uint32_t>(us);
}

// The packet DRQ type, and `packet_irq`, which older files use for it: true
// is the interrupt type, false one of the others.
void read_packet_timing(const toml::table& table, const std::string& prefix, sim::DriveConfig& drive) {
    const toml::node* type = table.get("packet_drq");
    if (type) {
        std::string name = text(*type, prefix + ".packet_drq");
        if (name == "microprocessor") drive.packet_drq = sim::PacketDrq::Microprocessor;
        else if (name == "interrupt") drive.packet_drq = sim::PacketDrq::Interrupt;
        else if (name == "accelerated") drive.packet_drq = sim::PacketDrq::Accelerated;
        else
            invalid(prefix + ".packet_drq",
                    shown(name) + " is not a packet DRQ type (microprocessor, interrupt or accelerated)");
    }
    if (const toml::node* n = table.get("packet_irq")) {
        bool irq = boolean(*n, prefix + ".packet_irq");
        bool interrupt_type = drive.packet_drq == sim::PacketDrq::Interrupt;
        if (type && irq != interrupt_type)
            invalid(prefix + ".packet_irq", std::string(irq ? "true" : "false") + " contradicts packet_drq = " +
                                                shown(text(*type, prefix + ".packet_drq")));
        if (irq) drive.packet_drq = sim::PacketDrq::Interrupt;
    }
    if (const toml::node* n = table.get("packet_latency_us"))
        drive.packet_latency_us = microseconds(*n, prefix + ".packet_latency_us");
    if (const toml::node* n = table.get("inquiry_delay_us"))
        drive.inquiry_delay_us = microseconds(*n, prefix + ".inquiry_delay_us");
}

int fault_count(const toml::node& node, const std::string& field) {
    std::int64_t count = integer(node, field);
    if (count < 0) invalid(field, std::to_string(count) + " is negative; a fault count is 0 or more");
    if (count > INT_MAX) invalid(field, std::to_string(count) + " is too large");
    return static_cast<int>(count);
}

void read_faults(const toml::node& node, const std::string& prefix, sim::DriveFaults& faults) {
    const toml::table* table = node.as_table();
    if (!table) wrong_type(prefix, "a table", node);
    known_fields(*table, prefix + ".",
                 {"erase_fail", "bad_write", "stuck_busy", "flaky_read", "window_never_ready", "ignore_leave",
                  "oversize_block", "sectors_kb_mismatch", "from_kb"});
    if (const toml::node* n = table->get("erase_fail")) faults.erase_fail = fault_count(*n, prefix + ".erase_fail");
    if (const toml::node* n = table->get("bad_write")) faults.bad_write = fault_count(*n, prefix + ".bad_write");
    if (const toml::node* n = table->get("stuck_busy")) faults.stuck_busy = fault_count(*n, prefix + ".stuck_busy");
    if (const toml::node* n = table->get("flaky_read")) faults.flaky_read = fault_count(*n, prefix + ".flaky_read");
    if (const toml::node* n = table->get("window_never_ready"))
        faults.window_never_ready = boolean(*n, prefix + ".window_never_ready");
    if (const toml::node* n = table->get("ignore_leave")) faults.ignore_leave = boolean(*n, prefix + ".ignore_leave");
    if (const toml::node* n = table->get("oversize_block"))
        faults.oversize_block = boolean(*n, prefix + ".oversize_block");
    if (const toml::node* n = table->get("from_kb")) {
        std::int64_t kb = integer(*n, prefix + ".from_kb");
        if (kb < 0 || kb > 4096) invalid(prefix + ".from_kb", std::to_string(kb) + " is out of range (0 to 4096 KB)");
        faults.from_kb = static_cast<std::uint32_t>(kb);
    }
}

// `sectors_kb_mismatch = true` among a drive's faults: a layout unlike the
// chip's own is given on purpose.
bool mismatch_on_purpose(const toml::table& drive, const std::string& prefix) {
    const toml::node* faults = drive.get("faults");
    const toml::table* table = faults ? faults->as_table() : nullptr;
    const toml::node* flag = table ? table->get("sectors_kb_mismatch") : nullptr;
    return flag && boolean(*flag, prefix + ".faults.sectors_kb_mismatch");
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
        if (kb > chip.size / 1024) invalid(element, std::to_string(kb) + " KB is larger than the chip");
        total += kb;
        sectors.push_back(static_cast<std::uint32_t>(kb));
    }
    if (total * 1024 != chip.size)
        invalid(field, "the sectors add up to " + std::to_string(total) + " KB; " + chip.name + " holds " +
                           std::to_string(chip.size / 1024) + " KB");
    return sectors;
}

std::vector<std::uint8_t> read_flash(const toml::node& node, const std::string& field, const fs::path& folder,
                                     const sim::ChipModel& chip) {
    std::string name = text(node, field);
    fs::path path = folder / name;
    std::vector<std::uint8_t> contents;
    std::string why;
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

sim::DriveConfig read_drive(const toml::table& table, const std::string& prefix, const fs::path& folder) {
    known_fields(table, prefix + ".",
                 {"position", "type", "vendor", "product", "revision", "inquiry_length", "packet_irq", "packet_drq",
                  "packet_latency_us", "inquiry_delay_us", "irq_wired", "status_settle_ns", "chip", "sectors_kb",
                  "flash", "faults"});
    sim::DriveConfig drive;

    const toml::node* position = table.get("position");
    if (!position) invalid(prefix + ".position", "missing; every drive needs one (0 to 3)");
    std::int64_t at = integer(*position, prefix + ".position");
    if (at < 0 || at > 3) invalid(prefix + ".position", std::to_string(at) + " is out of range (0 to 3)");
    drive.position = static_cast<int>(at);

    const toml::node* type = table.get("type");
    if (!type) invalid(prefix + ".type", "missing; every drive needs one (cdrw, cdrom or disk)");
    std::string kind = text(*type, prefix + ".type");
    if (kind == "cdrw") drive.type = sim::DriveType::Cdrw;
    else if (kind == "cdrom") drive.type = sim::DriveType::Cdrom;
    else if (kind == "disk") drive.type = sim::DriveType::Disk;
    else invalid(prefix + ".type", shown(kind) + " is not a drive type (cdrw, cdrom or disk)");

    if (const toml::node* n = table.get("vendor")) drive.vendor = inquiry_text(*n, prefix + ".vendor", "vendor", 8);
    if (const toml::node* n = table.get("product")) drive.product = inquiry_text(*n, prefix + ".product", "product", 16);
    if (const toml::node* n = table.get("revision"))
        drive.revision = inquiry_text(*n, prefix + ".revision", "revision", 4);
    if (const toml::node* n = table.get("inquiry_length")) {
        std::int64_t length = integer(*n, prefix + ".inquiry_length");
        if (length < 2 || length > 255)
            invalid(prefix + ".inquiry_length", std::to_string(length) + " is out of range (2 to 255)");
        drive.inquiry_length = static_cast<int>(length);
    }
    read_packet_timing(table, prefix, drive);
    if (const toml::node* n = table.get("irq_wired")) drive.irq_wired = boolean(*n, prefix + ".irq_wired");
    if (const toml::node* n = table.get("status_settle_ns")) {
        std::int64_t ns = integer(*n, prefix + ".status_settle_ns");
        if (ns < 0 || ns > 1'000'000)
            invalid(prefix + ".status_settle_ns", std::to_string(ns) + " is out of range (0 to 1000000 nanoseconds)");
        drive.status_settle_ns = static_cast<std::uint32_t>(ns);
    }

    // The chip and what belongs to it exist only on a CD-RW drive.
    const toml::node* chip = table.get("chip");
    if (drive.type != sim::DriveType::Cdrw) {
        for (const char* name : {"chip", "sectors_kb", "flash"})
            if (table.contains(name))
                invalid(prefix + "." + name, std::string("a ") + drive_type_name(drive.type) + " drive has no flash chip");
    } else {
        if (!chip) invalid(prefix + ".chip", "missing; a cdrw drive needs one");
        std::string name = text(*chip, prefix + ".chip");
        drive.chip = sim::find_chip(name);
        if (drive.chip < 0) {
            std::vector<std::string> names;
            for (const sim::ChipModel& row : sim::chip_catalogue()) {
                names.emplace_back(row.name);
                std::string_view full = row.name;
                std::size_t open = full.find('('), close = full.rfind(')');
                if (open != std::string_view::npos && close > open) names.emplace_back(full.substr(open + 1, close - open - 1));
            }
            invalid(prefix + ".chip", shown(name) + " is not in the chip table" + did_you_mean(name, names, 3) +
                                          "; cdrwupd --list-chips shows them all");
        }
        const sim::ChipModel& model = sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
        if (const toml::node* n = table.get("sectors_kb")) {
            drive.sectors_kb = read_sectors(*n, prefix + ".sectors_kb", model);
            if (drive.sectors_kb != own_layout_kb(model) && !mismatch_on_purpose(table, prefix) && warnings_out)
                warnings_out->push_back(prefix + ".sectors_kb: " + layout_text(drive.sectors_kb) + " is not " +
                                        model.name + "'s own layout " + layout_text(own_layout_kb(model)) +
                                        "; set faults.sectors_kb_mismatch = true if that is on purpose");
        }
        if (const toml::node* n = table.get("flash")) drive.flash = read_flash(*n, prefix + ".flash", folder, model);
        if (drive.flash) drive.flash_file = (folder / text(*table.get("flash"), prefix + ".flash")).string();
    }

    if (const toml::node* n = table.get("faults")) read_faults(*n, prefix + ".faults", drive.faults);
    if (drive.type == sim::DriveType::Cdrw && drive.faults.from_kb > 0) {
        const sim::ChipModel& model = sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
        if (drive.faults.from_kb * 1024 >= model.size)
            invalid(prefix + ".faults.from_kb", std::to_string(drive.faults.from_kb) + " KB is not below the end of " +
                                                    model.name + " (" + std::to_string(model.size / 1024) + " KB)");
    }
    return drive;
}

sim::MachineConfig read_machine(const toml::table& root, const fs::path& folder) {
    known_fields(root, "", {"port_cycle_ns", "drive"});
    sim::MachineConfig machine;
    if (const toml::node* n = root.get("port_cycle_ns")) {
        std::int64_t ns = integer(*n, "port_cycle_ns");
        if (ns <= 0) invalid("port_cycle_ns", std::to_string(ns) + " is not positive");
        machine.port_cycle_ns = static_cast<std::uint64_t>(ns);
    }
    const toml::node* drives = root.get("drive");
    if (!drives) return machine;
    const toml::array* array = drives->as_array();
    if (!array) wrong_type("drive", "an array of tables ([[drive]])", *drives);
    std::string taken[4];
    for (std::size_t i = 0; i < array->size(); ++i) {
        std::string prefix = "drive[" + std::to_string(i) + "]";
        const toml::table* table = array->get(i)->as_table();
        if (!table) wrong_type(prefix, "a table", *array->get(i));
        sim::DriveConfig drive = read_drive(*table, prefix, folder);
        std::string& owner = taken[drive.position];
        if (!owner.empty())
            invalid(prefix + ".position", std::to_string(drive.position) + " is given twice (also " + owner + ")");
        owner = prefix;
        machine.drives.push_back(std::move(drive));
    }
    return machine;
}

}  // namespace

const char* drive_type_name(sim::DriveType type) {
    switch (type) {
    case sim::DriveType::Cdrw: return "cdrw";
    case sim::DriveType::Cdrom: return "cdrom";
    case sim::DriveType::Disk: return "disk";
    }
    return "";
}

bool load_machine_file(const std::string& path, sim::MachineConfig& config, std::string& error) {
    std::vector<std::string> warnings;
    bool loaded = load_machine_file(path, config, error, warnings);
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
    if (std::size_t line = line_nesting_past(content, kMaxNesting)) {
        error = named + ": line " + std::to_string(line) + ": nests more than " + std::to_string(kMaxNesting) +
                " levels deep (dotted keys, tables, arrays); a machine file nests at most " +
                std::to_string(kMaxNesting);
        return false;
    }
    fs::path folder = fs::path(path).parent_path();
    try {
        toml::table root = toml::parse(content, path);
        std::vector<std::string> found;
        {
            CollectWarnings collect(found);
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
        error = named + ": " + e.field + ": " + e.problem;
    }
    for (char& c : error)
        if (c == '\n' || c == '\r') c = ' ';
    return false;
}

}  // namespace app

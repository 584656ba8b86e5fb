// Every field of a machine file, declared once: its key and where it sits,
// its kind and range, its default, the member it sets, which drive types
// take it, what QEMU's devices make of it, and what it means. The machine-
// file reader, the drives' construction, the QEMU notes, the fuzz targets
// and the tests that hold the README to it all go by this table, so a new
// field (a new fault, say) is one row here, its member and its behaviour.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/flash_chip.h"
#include "sim/machine_config.h"

namespace sim {

// Where a key sits: at the top, in a [[drive]] table, or in its [drive.faults].
enum class FieldPlace : std::uint8_t { Machine, Drive, Faults };

enum class FieldKind : std::uint8_t { Integer, Boolean, String, Enum, Array, Table };

// How an integer is held to its range, each with its own wording when it is not.
enum class FieldBound : std::uint8_t {
    Range,     // min to max (in `unit`)
    Positive,  // 1 or more
    Count,     // a fault count: 0 or more, up to max
};

// What a value is, past its kind: most are taken as they are; these few are
// read by rules of their own.
enum class FieldForm : std::uint8_t {
    Plain,
    Text,           // printable ASCII, at most `max` characters
    ChipName,       // a chip-table name, the part inside its parentheses, or "0xMM/0xDD": the row of the table
    SectorLayout,   // KB per erase sector from address 0, adding up to the chip's size
    FlashFile,      // a chip-sized file, found from the machine file's folder
    InterruptType,  // true: the "interrupt" packet DRQ type (what older files say)
    Drives,         // the [[drive]] tables
    Faults,         // the [drive.faults] table
};

// What QEMU's devices make of a field.
enum class QemuModel : std::uint8_t {
    Models,       // QEMU's devices take it (or, for a table, its rows say)
    OwnAnswer,    // QEMU's CD drive answers with its own: the note compares them (the INQUIRY name and length)
    AtOnce,       // a time: QEMU's devices answer at once, and no note says so
    UpgradeMode,  // part of the upgrade mode and its flash chip, which the note of a cdrw drive names
    Lacks,        // QEMU has no such thing: the row's note when the drive asks for it
};

// Drive types as a set.
constexpr std::uint8_t drive_type_bit(DriveType type) {
    return static_cast<std::uint8_t>(1u << static_cast<int>(type));
}
inline constexpr std::uint8_t kEveryDriveType =
    drive_type_bit(DriveType::Cdrw) | drive_type_bit(DriveType::Cdrom) | drive_type_bit(DriveType::Disk);
inline constexpr std::uint8_t kCdrwOnly = drive_type_bit(DriveType::Cdrw);

// One value of an enum field, with whether QEMU's devices can be that.
struct FieldName {
    std::string_view name;
    int value;
    bool qemu = true;
};

// The member a row sets (a [drive.faults] row: of the drive's `faults`).
using FieldMember =
    std::variant<std::monostate, std::uint64_t MachineConfig::*, std::vector<DriveConfig> MachineConfig::*,
                 int DriveConfig::*, std::uint32_t DriveConfig::*, std::optional<std::uint32_t> DriveConfig::*,
                 bool DriveConfig::*, std::string DriveConfig::*, DriveType DriveConfig::*, PacketDrq DriveConfig::*,
                 std::vector<std::uint32_t> DriveConfig::*, std::optional<std::vector<std::uint8_t>> DriveConfig::*,
                 DriveFaults DriveConfig::*, int DriveFaults::*, bool DriveFaults::*, std::uint32_t DriveFaults::*>;

struct FieldRow {
    std::string_view key = {};
    FieldPlace place = FieldPlace::Drive;
    FieldKind kind = FieldKind::Integer;
    FieldMember member = {};
    FieldForm form = FieldForm::Plain;
    // Integer: the range; Text: `max` is the most characters.
    FieldBound bound = FieldBound::Range;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::string_view unit = {};  // Integer: what the range counts, when it says ("microseconds")
    std::string_view holder = {};  // Text: what holds it ("INQUIRY vendor")
    // Enum: its values, and what one of them is ("a drive type").
    std::span<const FieldName> names = {};
    std::string_view noun = {};
    // The default as the README gives it: a TOML value where it is one,
    // else words; empty for a field that has to be given.
    std::string_view default_text = {};
    std::uint8_t types = kEveryDriveType;  // the drive types that take it; the others refuse it
    std::uint8_t required = 0;             // the drive types that must give it
    // An older spelling of another field, read right after it.
    std::string_view older_form_of = {};
    // Also taken in [drive.faults], where older files have it.
    bool also_in_faults = false;
    // A counted fault of the flash chip: the chip's own count it starts.
    int FlashFaults::*chip_fault = nullptr;
    // In [drive.faults] but no fault of its own: where the counted faults
    // fire (from_kb).
    bool places_faults = false;
    QemuModel qemu = QemuModel::Models;
    // Lacks: what the note says QEMU's drive is without (an older spelling
    // has none: the field it stands for says).
    std::string_view qemu_note = {};
    std::string_view help = {};  // what it means, as the README's example says
};

namespace field_names {
inline constexpr FieldName kDriveTypes[] = {
    {"cdrw", static_cast<int>(DriveType::Cdrw)},
    {"cdrom", static_cast<int>(DriveType::Cdrom)},
    {"disk", static_cast<int>(DriveType::Disk)},
};
inline constexpr FieldName kPacketDrqTypes[] = {
    {"microprocessor", static_cast<int>(PacketDrq::Microprocessor)},
    {"interrupt", static_cast<int>(PacketDrq::Interrupt), false},
    {"accelerated", static_cast<int>(PacketDrq::Accelerated)},  // QEMU's drive asks at once anyway
};
}  // namespace field_names

// In the order a machine file is read, which is also the order of the
// names offered for a mistyped key.
inline constexpr FieldRow kMachineFields[] = {
    // --- At the top ---
    {.key = "port_cycle_ns", .place = FieldPlace::Machine, .kind = FieldKind::Integer,
     .member = &MachineConfig::port_cycle_ns, .bound = FieldBound::Positive, .min = 1, .max = INT64_MAX,
     .default_text = "1000", .qemu = QemuModel::AtOnce, .help = "virtual time of one port access"},
    {.key = "drive", .place = FieldPlace::Machine, .kind = FieldKind::Table, .member = &MachineConfig::drives,
     .form = FieldForm::Drives, .help = "one table per device on an IDE position"},

    // --- In a [[drive]] table ---
    {.key = "position", .kind = FieldKind::Integer, .member = &DriveConfig::position, .min = 0, .max = 3,
     .required = kEveryDriveType, .help = "0 ch1 master, 1 ch1 slave, 2 ch2 master, 3 ch2 slave"},
    {.key = "type", .kind = FieldKind::Enum, .member = &DriveConfig::type, .names = field_names::kDriveTypes,
     .noun = "a drive type", .required = kEveryDriveType, .help = R"("cdrw" | "cdrom" | "disk")"},
    {.key = "vendor", .kind = FieldKind::String, .member = &DriveConfig::vendor, .form = FieldForm::Text, .max = 8,
     .holder = "INQUIRY vendor", .default_text = "empty", .qemu = QemuModel::OwnAnswer,
     .help = "INQUIRY vendor, at most 8 characters"},
    {.key = "product", .kind = FieldKind::String, .member = &DriveConfig::product, .form = FieldForm::Text, .max = 16,
     .holder = "INQUIRY product", .default_text = "empty", .qemu = QemuModel::OwnAnswer,
     .help = "INQUIRY product, at most 16"},
    {.key = "revision", .kind = FieldKind::String, .member = &DriveConfig::revision, .form = FieldForm::Text,
     .max = 4, .holder = "INQUIRY revision", .default_text = "empty", .help = "INQUIRY revision, at most 4"},
    {.key = "inquiry_length", .kind = FieldKind::Integer, .member = &DriveConfig::inquiry_length, .min = 2,
     .max = 255, .default_text = "36", .qemu = QemuModel::OwnAnswer, .help = "bytes sent for INQUIRY"},
    {.key = "packet_irq", .kind = FieldKind::Boolean, .form = FieldForm::InterruptType, .default_text = "false",
     .older_form_of = "packet_drq", .qemu = QemuModel::Lacks,
     .help = R"(older files: true means packet_drq = "interrupt")"},
    {.key = "packet_drq", .kind = FieldKind::Enum, .member = &DriveConfig::packet_drq,
     .names = field_names::kPacketDrqTypes, .noun = "a packet DRQ type", .default_text = R"("microprocessor")",
     .qemu = QemuModel::Lacks, .qemu_note = "the interrupt for the command packet",
     .help = R"(how it asks for the command packet: "microprocessor" (DRQ within 3 ms), "interrupt" )"
             R"((within 10 ms, with an interrupt) or "accelerated" (within 50 us))"},
    {.key = "packet_latency_us", .kind = FieldKind::Integer, .member = &DriveConfig::packet_latency_us, .min = 0,
     .max = 10'000'000, .unit = "microseconds",
     .default_text = "the `packet_drq` type's limit (3000, 10000 or 50)", .qemu = QemuModel::AtOnce,
     .help = "PACKET command to DRQ (default: the type's limit)"},
    {.key = "inquiry_delay_us", .kind = FieldKind::Integer, .member = &DriveConfig::inquiry_delay_us, .min = 0,
     .max = 10'000'000, .unit = "microseconds", .default_text = "500", .qemu = QemuModel::AtOnce,
     .help = "command packet to the INQUIRY data (default 500)"},
    {.key = "irq_wired", .kind = FieldKind::Boolean, .member = &DriveConfig::irq_wired, .default_text = "true",
     .qemu = QemuModel::Lacks, .qemu_note = "the unwired interrupt",
     .help = "false: the interrupt never reaches the PC"},
    {.key = "status_settle_ns", .kind = FieldKind::Integer, .member = &DriveConfig::status_settle_ns, .min = 0,
     .max = 1'000'000, .unit = "nanoseconds", .default_text = "400", .qemu = QemuModel::AtOnce,
     .help = "after a command write or a block's last word, Status shows the phase before for this long "
             "(ATA allows 400)"},
    {.key = "chip", .kind = FieldKind::String, .member = &DriveConfig::chip, .form = FieldForm::ChipName,
     .types = kCdrwOnly, .required = kCdrwOnly, .qemu = QemuModel::UpgradeMode,
     .help = R"x(cdrw: a chip-table name ("PMC(PM29F002T)"), the part inside its parentheses, or "0x9D/0x1D"; )x"
             "cdrwupd --list-chips shows the table"},
    {.key = "sectors_kb", .kind = FieldKind::Array, .member = &DriveConfig::sectors_kb,
     .form = FieldForm::SectorLayout, .default_text = "the chip table's uniform sectors", .types = kCdrwOnly,
     .qemu = QemuModel::UpgradeMode, .help = "optional real sector layout from address 0"},
    {.key = "sectors_kb_mismatch", .kind = FieldKind::Boolean, .member = &DriveConfig::sectors_kb_mismatch,
     .default_text = "false", .types = kCdrwOnly, .also_in_faults = true, .qemu = QemuModel::UpgradeMode,
     .help = "true: sectors_kb differs from the chip's own layout on purpose"},
    {.key = "flash", .kind = FieldKind::String, .member = &DriveConfig::flash, .form = FieldForm::FlashFile,
     .default_text = "an older firmware, never a blank chip", .types = kCdrwOnly, .qemu = QemuModel::UpgradeMode,
     .help = "optional initial flash contents (chip-sized file)"},
    {.key = "faults", .kind = FieldKind::Table, .member = &DriveConfig::faults, .form = FieldForm::Faults,
     .help = "faults that count down as they fire"},

    // --- In [drive.faults]: every one a fault, none of them there by default ---
    {.key = "erase_fail", .place = FieldPlace::Faults, .kind = FieldKind::Integer, .member = &DriveFaults::erase_fail,
     .bound = FieldBound::Count, .max = INT_MAX, .default_text = "0", .chip_fault = &FlashFaults::erase_fail,
     .qemu = QemuModel::Lacks, .qemu_note = "its faults", .help = "erases that end with their area reading 0x00"},
    {.key = "bad_write", .place = FieldPlace::Faults, .kind = FieldKind::Integer, .member = &DriveFaults::bad_write,
     .bound = FieldBound::Count, .max = INT_MAX, .default_text = "0", .chip_fault = &FlashFaults::bad_write,
     .qemu = QemuModel::Lacks, .qemu_note = "its faults", .help = "write sectors programmed with one byte wrong"},
    {.key = "stuck_busy", .place = FieldPlace::Faults, .kind = FieldKind::Integer, .member = &DriveFaults::stuck_busy,
     .bound = FieldBound::Count, .max = INT_MAX, .default_text = "0", .chip_fault = &FlashFaults::stuck_busy,
     .qemu = QemuModel::Lacks, .qemu_note = "its faults",
     .help = "program operations that never finish (until reset)"},
    {.key = "flaky_read", .place = FieldPlace::Faults, .kind = FieldKind::Integer, .member = &DriveFaults::flaky_read,
     .bound = FieldBound::Count, .max = INT_MAX, .default_text = "0", .chip_fault = &FlashFaults::flaky_read,
     .qemu = QemuModel::Lacks, .qemu_note = "its faults",
     .help = "flash reads answered with one bit wrong (the byte stays right)"},
    {.key = "window_never_ready", .place = FieldPlace::Faults, .kind = FieldKind::Boolean,
     .member = &DriveFaults::window_never_ready, .default_text = "false", .qemu = QemuModel::Lacks,
     .qemu_note = "its faults", .help = "upgrade mode never shows ready status 0x70"},
    {.key = "ignore_leave", .place = FieldPlace::Faults, .kind = FieldKind::Boolean,
     .member = &DriveFaults::ignore_leave, .default_text = "false", .qemu = QemuModel::Lacks,
     .qemu_note = "its faults", .help = "the leave command is ignored"},
    {.key = "oversize_block", .place = FieldPlace::Faults, .kind = FieldKind::Boolean,
     .member = &DriveFaults::oversize_block, .default_text = "false", .qemu = QemuModel::Lacks,
     .qemu_note = "its faults", .help = "replies come in one block, whatever the byte-count limit"},
    {.key = "from_kb", .place = FieldPlace::Faults, .kind = FieldKind::Integer, .member = &DriveFaults::from_kb,
     .min = 0, .max = 4096, .unit = "KB", .default_text = "0", .places_faults = true,
     .help = "the counted faults above fire only at flash addresses from this KB on (an erase at its first "
             "address): 128 places them in image window 2, after windows 0 and 1 were written"},
};

// The row of `key` at `place`; null when there is none.
const FieldRow* find_field(FieldPlace place, std::string_view key);

// An integer, boolean or enum field's value (false and true as 0 and 1, an
// enum as its value); none for a field of another kind, or one left unset
// (a latency that follows the DRQ type). A [drive.faults] row reads the
// drive's faults.
std::optional<std::int64_t> field_value(const FieldRow& row, const MachineConfig& machine);
std::optional<std::int64_t> field_value(const FieldRow& row, const DriveConfig& drive);
// Sets an integer, boolean or enum field; false for a row of another kind
// or place.
bool set_field(const FieldRow& row, MachineConfig& machine, std::int64_t value);
bool set_field(const FieldRow& row, DriveConfig& drive, std::int64_t value);
// A text field of the drive; null for a row of another kind.
std::string* text_field(const FieldRow& row, DriveConfig& drive);
const std::string* text_field(const FieldRow& row, const DriveConfig& drive);

// Whether the row's default text is a TOML value (36, false, "interrupt"),
// not words ("empty").
bool default_is_value(const FieldRow& row);

// Whether the drive asks for what a QEMU-lacking row stands for: a value
// other than its default, or an enum value QEMU's devices cannot be.
bool qemu_lacks(const FieldRow& row, const DriveConfig& drive);

// The flash chip's own counts of the drive's counted faults.
FlashFaults chip_faults(const DriveFaults& faults);

}  // namespace sim

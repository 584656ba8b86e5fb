/*
 * Writes the files that let one cell be run again by hand: flash contents, machine file, keys and
 * a shell script. write_reproducer drives the rest: the stem from the cell's index names the
 * files, machine_file_text refers to the flash files by bare name, and the script changes to its
 * own folder so that these names resolve. The text functions touch no disk and can be used alone.
 * Their quoting matters, because keys and paths pass through a shell before they reach the
 * updater.
 */
#include "app/qualify/reproducer.h"

#include <cstdio>
#include <filesystem>
#include <sstream>

#include <toml++/toml.h>

#include "app/machine_file.h"
#include "app/output_file.h"
#include "app/qualify/time_bound.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"
#include "sim/clock.h"

namespace app::qualify {

namespace {

namespace fs = std::filesystem;

// The sector layout the machine file takes as the chip's own, without a warning.
bool own_layout(const sim::ChipModel& chip, const std::vector<std::uint32_t>& sectors) {
    return sectors.empty() || sectors == chip.real_sectors_kb;
}

// Only the last part of the stem is kept, since the flash file lies beside the machine file:
// "failing/cell-00017" and position 1 give "cell-00017-drive1.bin".
std::string flash_name(const std::string& stem, int position) {
    return fs::path(stem).filename().string() + "-drive" + std::to_string(position) + ".bin";
}

bool write_file(const std::string& path, const void* data, std::size_t size, std::string& error) {
    OutputFile file;
    if (!file.open("--results", path, error, false)) return false;
    file.write(data, size);
    return file.commit(error);
}

}  // namespace

std::string reproducer_stem(std::size_t index) {
    char stem[32];
    // Five digits are a minimum width, not a limit: 17 gives cell-00017 and 123456 gives
    // cell-123456.
    std::snprintf(stem, sizeof stem, "failing/cell-%05zu", index);
    return stem;
}

std::string machine_file_text(const Cell& cell, const std::string& stem) {
    toml::table root;
    root.insert("port_cycle_ns", static_cast<std::int64_t>(cell.port_cycle_ns));
    toml::array drives;
    for (const DriveSpec& spec : cell.drives) {
        const sim::DriveConfig& d = spec.config;
        toml::table drive;
        drive.insert("position", d.position);
        drive.insert("type", drive_type_name(d.type));
        drive.insert("vendor", d.vendor);
        drive.insert("product", d.product);
        drive.insert("revision", d.revision);
        // Left out at 36, as inquiry_delay_us is at 500 below; the machine file's reader must take
        // the same values for absent keys, or the rerun differs from the cell.
        if (d.inquiry_length != 36) drive.insert("inquiry_length", d.inquiry_length);
        if (d.type != sim::DriveType::Disk) {
            drive.insert("packet_drq", drq_name(d.packet_drq));
            if (d.packet_latency_us) drive.insert("packet_latency_us", static_cast<std::int64_t>(*d.packet_latency_us));
            if (d.inquiry_delay_us != 500) drive.insert("inquiry_delay_us", static_cast<std::int64_t>(d.inquiry_delay_us));
            if (!d.irq_wired) drive.insert("irq_wired", false);
        }
        toml::table faults;
        if (d.type == sim::DriveType::Cdrw) {
            const sim::ChipModel& chip = sim::chip_catalogue()[static_cast<std::size_t>(d.chip)];
            drive.insert("chip", chip.name);
            if (!d.sectors_kb.empty()) {
                toml::array sectors;
                for (std::uint32_t kb : d.sectors_kb) sectors.push_back(static_cast<std::int64_t>(kb));
                drive.insert("sectors_kb", sectors);
            }
            // This test must agree with the one in write_reproducer, which writes a flash file for
            // the same drives; otherwise the machine file names a file that was never written.
            if (spec.flash != FlashStart::Older) drive.insert("flash", flash_name(stem, d.position));
            if (!own_layout(chip, d.sectors_kb)) faults.insert("sectors_kb_mismatch", true);
        }
        // Faults are taken from the field table, so a new fault row is written without a change
        // here. Zero or no value means the fault is off, and its key is left out.
        for (const sim::FieldRow& row : sim::kMachineFields) {
            if (row.place != sim::FieldPlace::Faults) continue;
            const std::int64_t value = sim::field_value(row, d).value_or(0);
            if (value == 0) continue;
            if (row.kind == sim::FieldKind::Boolean) faults.insert(row.key, true);
            else faults.insert(row.key, value);
        }
        if (!faults.empty()) drive.insert("faults", faults);
        drives.push_back(std::move(drive));
    }
    root.insert("drive", std::move(drives));
    std::ostringstream out;
    // keys_argument turns a typed return into the two characters \r, so the keys stay on their one
    // comment line.
    out << "# Cell " << cell.index << " of a qualification: " << describe(cell) << "\n"
        << "# Keys: " << keys_argument(cell.keys) << "\n\n"
        << toml::toml_formatter{root} << "\n";
    return out.str();
}

std::string shell_word(const std::string& text) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string keys_argument(const std::string& keys) {
    std::string escaped;
    for (char c : keys) {
        switch (c) {
        case '\r': escaped += "\\r"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\\': escaped += "\\\\"; break;
        default:
            // The casts matter where char is signed: byte 0xE9 would be negative there and pass
            // for a control character by accident, or print more than two hex digits. It comes out
            // as \xE9.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
                // Room for the backslash, the x, two digits and the closing zero.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                escaped += hex;
            } else {
                escaped += c;
            }
        }
    }
    return shell_word(escaped);
}

std::string rerun_command(const Cell& cell, const Rerun& rerun, const std::string& machine) {
    char budget[48];
    // Nine decimals keep the bound to the nanosecond: 1500000001 ns gives 1.500000001.
    std::snprintf(budget, sizeof budget, "%.9f",
                  static_cast<double>(virtual_time_bound_ns(cell)) / static_cast<double>(sim::kNsPerSecond));
    // The updater goes in unquoted because it is a shell word already; quoting it again would
    // break it. The machine and image paths are plain text and are quoted here.
    std::string command = rerun.updater + " --machine " + shell_word(machine) + " --keys " + keys_argument(cell.keys) +
                          " --budget " + budget + " --screen";
    if (!rerun.image.empty()) command += " --image " + shell_word(rerun.image);
    return command;
}

bool write_reproducer(const std::string& results, const Cell& cell, const Rerun& rerun, std::string& error) {
    const std::string stem = reproducer_stem(cell.index);
    const fs::path base = fs::path(results) / stem;
    std::error_code made;
    fs::create_directories(base.parent_path(), made);
    // The error code decides, not the return value, which is false also when the folder exists
    // already.
    if (made) {
        error = "--results: \"" + base.parent_path().string() + "\" cannot be made (" + made.message() + ")";
        return false;
    }
    // The flash files come first, then the machine file that names them, and the script last, so a
    // failure on the way leaves no script that points to absent files from this call.
    for (const DriveSpec& spec : cell.drives) {
        if (spec.config.type != sim::DriveType::Cdrw || spec.flash == FlashStart::Older) continue;
        const std::vector<std::uint8_t> bytes = flash_bytes(spec);
        if (!write_file((base.parent_path() / flash_name(stem, spec.config.position)).string(), bytes.data(), bytes.size(),
                        error))
            return false;
    }
    const std::string machine = machine_file_text(cell, stem);
    if (!write_file(base.string() + ".toml", machine.data(), machine.size(), error)) return false;
    const std::string keys = keys_argument(cell.keys) + "\n";
    if (!write_file(base.string() + ".keys", keys.data(), keys.size(), error)) return false;
    const std::string name = base.filename().string();
    // The machine file is given by bare name, which works from any folder because of the cd. "$@"
    // passes further arguments on to the updater, and exec makes its exit status the script's own.
    const std::string script = "#!/bin/sh\n# " + describe(cell) + "\ncd \"$(dirname \"$0\")\" || exit 2\nexec " +
                               rerun_command(cell, rerun, name + ".toml") + " \"$@\"\n";
    if (!write_file(base.string() + ".sh", script.data(), script.size(), error)) return false;
    // Adds the execute bits and keeps the others. An error here ends up in `made` and does not
    // change the result.
    fs::permissions(base.string() + ".sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, made);
    return true;
}

}  // namespace app::qualify

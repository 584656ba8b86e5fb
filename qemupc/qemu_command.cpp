#include "qemupc/qemu_command.h"

#include <algorithm>
#include <string_view>

#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"

namespace qemupc {

namespace {

// QEMU's option syntax separates fields with commas; a comma inside a value
// is written twice.
std::string option_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ',') out += ',';
    }
    return out;
}

bool printable(std::string_view text) {
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

std::string bus_and_unit(int position) {
    return "bus=ide." + std::to_string(position / 2) + ",unit=" + std::to_string(position % 2);
}

// What of an ATAPI drive QEMU's CD drive does not do; empty when nothing.
std::vector<std::string> left_out(const sim::DriveConfig& drive) {
    std::vector<std::string> missing;
    if (drive.type == sim::DriveType::Cdrw) {
        std::string chip = "a flash chip";
        if (drive.chip >= 0 && static_cast<std::size_t>(drive.chip) < sim::chip_catalogue().size())
            chip = std::string("the flash chip ") + sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)].name;
        missing.push_back("the upgrade mode and " + chip);
    }
    if (drive.vendor != kQemuVendor || drive.product != kQemuProduct)
        missing.push_back("the INQUIRY name \"" + drive.vendor + "\"/\"" + drive.product + "\" (QEMU's is \"" +
                          kQemuVendor + "\"/\"" + kQemuProduct + "\")");
    if (drive.inquiry_length != kQemuInquiryLength)
        missing.push_back("the INQUIRY length " + std::to_string(drive.inquiry_length) + " (QEMU's is " +
                          std::to_string(kQemuInquiryLength) + ", cut to the allocation length)");
    // What QEMU has no counterpart for, as the field table says; each note once.
    for (const sim::FieldRow& row : sim::kMachineFields)
        if (sim::qemu_lacks(row, drive) &&
            std::find(missing.begin(), missing.end(), row.qemu_note) == missing.end())
            missing.emplace_back(row.qemu_note);
    return missing;
}

}  // namespace

bool qemu_command(const sim::MachineConfig& config, const std::filesystem::path& image_dir, QemuCommand& command,
                  std::string& error) {
    command = QemuCommand{};
    // The CPU never runs (-S): the devices answer the port commands at once,
    // with no guest and no firmware in the way.
    command.argv = {kQemuProgram, "-machine", "pc,accel=tcg", "-S",         "-qtest",    "stdio", "-qtest-log",
                    "none",       "-display", "none",         "-nodefaults", "-no-user-config"};
    for (const sim::DriveConfig& drive : config.drives) {
        if (drive.position < 0 || drive.position > 3) {
            error = "drive: position " + std::to_string(drive.position) + " is not 0 to 3";
            return false;
        }
        std::string where = "drive at position " + std::to_string(drive.position);
        if (drive.type == sim::DriveType::Disk) {
            std::string node = "disk" + std::to_string(drive.position);
            std::filesystem::path image = image_dir / (node + ".img");
            command.disk_images.push_back(image);
            command.argv.push_back("-drive");
            command.argv.push_back("if=none,id=" + node + ",format=raw,file=" + option_value(image.string()));
            command.argv.push_back("-device");
            command.argv.push_back("ide-hd," + bus_and_unit(drive.position) + ",drive=" + node);
            continue;
        }
        if (!printable(drive.revision)) {
            error = where + ": revision: QEMU takes printable characters only";
            return false;
        }
        command.argv.push_back("-device");
        command.argv.push_back("ide-cd," + bus_and_unit(drive.position) + ",ver=" + option_value(drive.revision));
        std::vector<std::string> missing = left_out(drive);
        if (missing.empty()) continue;
        std::string note = where + ": QEMU's CD drive stands in, without ";
        for (std::size_t i = 0; i < missing.size(); ++i) note += (i ? ", " : "") + missing[i];
        command.notes.push_back(note);
    }
    return true;
}

}  // namespace qemupc

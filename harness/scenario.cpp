/*
 * Builds simulated machines from short drive descriptions, runs the updater on them and gathers
 * the outcome. The drive builders fill configs that machine bundles; run turns the bundle into a
 * Machine, plays the key script and leaves that machine in the Result for inspection afterwards.
 */
#include "harness/scenario.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "driver/run.h"
#include "sim/chip_catalogue.h"
#include "sim/devices.h"

namespace scenario {

sim::AtapiDrive& attach_drive(sim::Machine& pc, const sim::DriveConfig& config) {
    pc.attach(config.position, sim::make_ide_device(config, pc.clock()));
    // The reference cast throws std::bad_cast when the device made is not an AtapiDrive; by then
    // it is already attached.
    return dynamic_cast<sim::AtapiDrive&>(*pc.device(config.position));
}

int occurrences(std::string_view text, std::string_view what) {
    int found = 0;
    // Moving on by one, not by the length of the match, counts overlaps: "aa" is found twice in
    // "aaa".
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++found;
    return found;
}

const std::vector<std::uint8_t>& packed_firmware() {
    // Read once, on the first call. If the lambda throws, the static stays uninitialised and the
    // next call tries again.
    static const std::vector<std::uint8_t> firmware = [] {
        std::ifstream in(CDRW_PACKED_FIRMWARE, std::ios::binary);
        if (!in) throw std::runtime_error("cannot read " CDRW_PACKED_FIRMWARE);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    return firmware;
}

std::uint16_t firmware_checksum() {
    std::uint32_t sum = 0;
    for (std::uint8_t byte : packed_firmware()) sum += byte;
    return static_cast<std::uint16_t>(sum);
}

sim::DriveConfig cdrw(int position, std::string revision, std::string chip) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Cdrw;
    drive.vendor = "VORN";
    drive.product = "CD-RW RW-8432";
    drive.revision = std::move(revision);
    drive.chip = sim::find_chip(chip);
    // A misspelt chip name ends the scenario here instead of going into the machine as a negative
    // index.
    if (drive.chip < 0) throw std::invalid_argument("unknown chip " + chip);
    return drive;
}

sim::DriveConfig cdrom(int position, std::string revision) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Cdrom;
    drive.vendor = "VORN";
    drive.product = "DVD-ROM DV-516";
    drive.revision = std::move(revision);
    return drive;
}

sim::DriveConfig disk(int position) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.type = sim::DriveType::Disk;
    drive.vendor = "VORN";
    drive.product = "HD-2100";
    return drive;
}

sim::MachineConfig machine(std::vector<sim::DriveConfig> drives) {
    sim::MachineConfig config;
    config.drives = std::move(drives);
    return config;
}

Result run(const sim::MachineConfig& config, std::string_view keys, int argc,
           const std::function<void(sim::Machine&)>& setup) {
    Result result;
    result.machine = std::make_unique<sim::Machine>(config);
    sim::Machine& pc = *result.machine;
    pc.keyboard().set_script(keys);
    pc.screen().set_console_sink([&result](std::string_view text) { result.console += text; });
    if (setup) setup(pc);
    pc.activate();
    try {
        result.status = cdrw::run_program(pc, argc);
    } catch (const sim::Hang&) {
        // status keeps its initial -1, and console holds what was printed before the hang.
        result.hang = true;
    }
    // The sink refers to the local result, while the machine lives on in the returned one, so it
    // must go first.
    pc.screen().set_console_sink({});
    return result;
}

}  // namespace scenario

#include "sim/devices.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/ata_disk.h"
#include "sim/atapi_drive.h"
#include "sim/chip_catalogue.h"
#include "sim/flash_chip.h"
#include "sim/machine_fields.h"
#include "standin/standin_firmware.h"

namespace sim {

namespace {

// An older firmware than the one to be written, so that a skipped erase or a
// write to the wrong place shows; repeated to fill a larger chip. Making it
// takes a good part of a simulated PC's set-up, and a PC is built for every
// run, so each position's image is made once and copied from then on.
const std::vector<std::uint8_t>& old_firmware(int position, std::uint32_t size) {
    static std::mutex lock;
    static std::map<std::pair<int, std::uint32_t>, std::vector<std::uint8_t>> made;
    const std::lock_guard<std::mutex> guard(lock);
    const std::pair<int, std::uint32_t> key{position, size};
    if (auto found = made.find(key); found != made.end()) return found->second;
    std::vector<std::uint8_t> release = fwtools::standin_firmware(static_cast<std::uint32_t>(100 + position));
    std::vector<std::uint8_t> contents(size);
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = release[i % release.size()];
    return made.emplace(key, std::move(contents)).first->second;  // a map's elements stay where they are
}

}  // namespace

std::unique_ptr<IdeDevice> make_ide_device(const DriveConfig& config, Clock& clock) {
    switch (config.type) {
    case DriveType::Disk: return std::make_unique<AtaDisk>();
    case DriveType::Cdrom: return std::make_unique<AtapiDrive>(config, clock);
    case DriveType::Cdrw: break;
    }
    const std::vector<ChipModel>& catalogue = chip_catalogue();
    if (config.chip < 0 || config.chip >= static_cast<int>(catalogue.size()))
        throw std::invalid_argument("drive at position " + std::to_string(config.position) + ": no flash chip row " +
                                    std::to_string(config.chip));
    const ChipModel& model = catalogue[static_cast<std::size_t>(config.chip)];
    auto chip = std::make_unique<FlashChip>(model, clock, config.sectors_kb,
                                            config.flash ? *config.flash : old_firmware(config.position, model.size));
    chip->faults() = chip_faults(config.faults);
    chip->faults().from = config.faults.from_kb * 1024u;
    return std::make_unique<AtapiDrive>(config, clock, std::move(chip));
}

}  // namespace sim

#include "sim/chip_catalogue.h"
#include "sim/machine_config.h"

namespace sim {

namespace {

DriveConfig drive(int position, DriveType type, const char* product, const char* revision) {
    DriveConfig config;
    config.position = position;
    config.type = type;
    config.vendor = "VORN";
    config.product = product;
    config.revision = revision;
    return config;
}

}  // namespace

MachineConfig demo_machine() {
    MachineConfig machine;
    machine.drives.push_back(drive(0, DriveType::Disk, "HD-2100", ""));
    DriveConfig first = drive(1, DriveType::Cdrw, "CD-RW RW-8432", "Y.1W");
    first.chip = find_chip("SST39SF020");
    machine.drives.push_back(first);
    machine.drives.push_back(drive(2, DriveType::Cdrom, "DVD-ROM DV-516", "D.2A"));
    DriveConfig second = drive(3, DriveType::Cdrw, "CD-RW RW-1610", "y.2w");
    second.chip = find_chip("W29C020CP");
    machine.drives.push_back(second);
    return machine;
}

}  // namespace sim

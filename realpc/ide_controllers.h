// The disk controllers of a real PC as /sys/bus/pci shows them: the IDE
// controllers (class 0x0101) with the mode and ports of each channel and
// the kernel driver bound to them, and the AHCI controllers, whose drives
// are out of reach of task-file ports. Reading them touches no port.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "realpc/channel_map.h"

namespace realpc {

struct PciBar {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t flags = 0;
    bool is_io() const { return (flags & 0x100) != 0 && end >= start && start != 0; }
};

struct IdeChannel {
    bool native = false;
    std::optional<ChannelPorts> ports;  // none: a native channel whose ports are not assigned
};

struct DiskController {
    std::string address;       // "0000:00:01.1"
    std::string ids;           // vendor and device, "8086:7010"
    std::uint32_t class_code;  // "class" of sysfs: base class, subclass, programming interface
    std::string driver;        // the bound kernel driver; empty: none
    bool ahci() const { return class_code >> 8 == 0x0106; }
    std::array<IdeChannel, 2> channels{};  // IDE controllers only
};

// The readers of the sysfs files, each from the file's text.
std::optional<std::uint32_t> parse_class(std::string_view text);       // "0x010180\n"
std::optional<std::uint16_t> parse_id(std::string_view text);          // "0x8086\n"
std::vector<PciBar> parse_resource(std::string_view text);             // "0x... 0x... 0x...\n" per line
// A controller from its files; none when the class is neither IDE nor AHCI.
std::optional<DiskController> controller_from(const std::string& address, std::string_view class_text,
                                              std::string_view vendor_text, std::string_view device_text,
                                              std::string_view resource_text, const std::string& driver);

// Every IDE and AHCI controller under `devices` (/sys/bus/pci/devices), in
// address order. A device whose files cannot be read is left out.
std::vector<DiskController> read_disk_controllers(const std::filesystem::path& devices = "/sys/bus/pci/devices");

// The listing of --list-controllers: the PCI controllers and the legacy
// ports, each channel with the --channel option that reaches it.
std::string controllers_listing(const std::vector<DiskController>& controllers);

}  // namespace realpc

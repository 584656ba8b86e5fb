/*
 * Finds the PC's disk controllers in sysfs and prints them with the options that select their
 * channels. read_disk_controllers() walks the device directories and hands the text of each
 * device's files to controller_from(), which keeps IDE and AHCI controllers and works out the
 * ports of each IDE channel from the programming interface byte and the BARs.
 * controllers_listing() turns the result into text and adds a fixed table of legacy ports. Text
 * that does not parse becomes an empty value instead of an error, so one odd device does not stop
 * the listing.
 */
#include "realpc/ide_controllers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace realpc {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kIdeClass = 0x0101;
constexpr std::uint32_t kAhciClass = 0x0106;
constexpr std::array<ChannelPorts, 2> kCompatibilityPorts = {ChannelPorts{0x1F0, 0x3F6}, ChannelPorts{0x170, 0x376}};
// In native mode a channel's Alternate Status is byte 2 of its control block.
constexpr WORD kAlternateStatusOffset = 2;
constexpr std::size_t kFileLimit = 64 * 1024;  // sysfs files are a page; anything larger is not one

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// Wants the whole text to be one number with its 0x prefix, apart from blanks around it.
// from_chars does not accept the prefix in base 16, so it is removed first. A value too large for
// Number, or characters left after the digits, gives none.
template <typename Number>
std::optional<Number> parse_hex_number(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    text.remove_prefix(2);
    Number value{};
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buffer[4096];
    // The last read usually comes up short and fails, yet gcount() still tells how many bytes it
    // brought; without that test the tail of the file would be lost. An empty file gives an empty
    // text, not none.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kFileLimit) return std::nullopt;
    }
    return text;
}

// `digits` is the least number of digits, filled with zeros: hex(0x1F0) is "0x1f0", and
// hex(0x10180, 6) is "0x010180".
std::string hex(unsigned value, int digits = 0) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string ports_text(const ChannelPorts& ports) {
    return hex(ports.base) + "-" + hex(ports.base + 7u) + ", " + hex(ports.control);
}

std::string option_text(int channel, const ChannelPorts& ports) {
    return "--channel " + std::to_string(channel) + "=" + channel_ports_text(ports);
}

// Pads but does not cut, so a text already at the width runs straight into what follows it.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::optional<std::uint32_t> parse_class(std::string_view text) {
    std::optional<std::uint32_t> value = parse_hex_number<std::uint32_t>(text);
    // A class code is three bytes: base class, subclass and programming interface.
    if (!value || *value > 0xFFFFFF) return std::nullopt;
    return value;
}

// The 16-bit type sets the limit: "0xffff" parses, "0x10000" gives none.
std::optional<std::uint16_t> parse_id(std::string_view text) { return parse_hex_number<std::uint16_t>(text); }

std::vector<PciBar> parse_resource(std::string_view text) {
    std::vector<PciBar> bars;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        PciBar bar;
        std::array<std::uint64_t*, 3> fields = {&bar.start, &bar.end, &bar.flags};
        bool whole = true;
        for (std::uint64_t* field : fields) {
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            // The last field has no blank after it; find() then gives npos, and the minimum makes
            // the field run to the end of the line.
            std::size_t cut = std::min(line.find(' '), line.size());
            std::optional<std::uint64_t> value = parse_hex_number<std::uint64_t>(line.substr(0, cut));
            if (!value) {
                whole = false;
                break;
            }
            *field = *value;
            line.remove_prefix(cut);
        }
        bars.push_back(whole ? bar : PciBar{});  // a line per BAR: keep the count right
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return bars;
}

std::optional<DiskController> controller_from(const std::string& address, std::string_view class_text,
                                              std::string_view vendor_text, std::string_view device_text,
                                              std::string_view resource_text, const std::string& driver) {
    std::optional<std::uint32_t> class_code = parse_class(class_text);
    // The shift drops the programming interface, so 0x010180 and 0x01018f both compare as 0x0101.
    if (!class_code || (*class_code >> 8 != kIdeClass && *class_code >> 8 != kAhciClass)) return std::nullopt;
    DiskController controller;
    controller.address = address;
    controller.class_code = *class_code;
    controller.driver = driver;
    std::optional<std::uint16_t> vendor = parse_id(vendor_text);
    std::optional<std::uint16_t> device = parse_id(device_text);
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendor.value_or(0), device.value_or(0));
    // With either half unknown the whole pair is shown as unknown; the zeros put in above are not
    // displayed.
    controller.ids = vendor && device ? ids : "????:????";
    // An AHCI controller keeps its default channels, which have no ports.
    if (controller.ahci()) return controller;

    std::vector<PciBar> bars = parse_resource(resource_text);
    const std::uint8_t interface = static_cast<std::uint8_t>(*class_code & 0xFF);
    for (std::size_t channel = 0; channel < 2; ++channel) {
        IdeChannel& info = controller.channels[channel];
        // Bit 0 tells the mode of the first channel and bit 2 that of the second. With 0x80 both
        // are legacy, with 0x8f both are native, and with 0x81 only the first is native.
        info.native = (interface & (1u << (channel * 2))) != 0;
        if (!info.native) {
            // In legacy mode the ports are fixed, so the BARs are not consulted.
            info.ports = kCompatibilityPorts[channel];
            continue;
        }
        // BARs 0 and 1 belong to the first channel, 2 and 3 to the second. The control BAR has the
        // higher index, so checking it against the size covers both.
        std::size_t command = channel * 2, control = channel * 2 + 1;
        // The ports are taken only if both BARs are I/O ranges, the addresses fit in a WORD and
        // the command block starts on a multiple of 8. Otherwise `ports` stays empty and the
        // listing says that none are assigned. A control BAR at 0xC400 gives Alternate Status at
        // 0xC402.
        if (control < bars.size() && bars[command].is_io() && bars[control].is_io() && bars[command].end <= 0xFFFF &&
            bars[control].start + kAlternateStatusOffset <= 0xFFFF && bars[command].start % 8 == 0)
            info.ports = ChannelPorts{static_cast<WORD>(bars[command].start),
                                      static_cast<WORD>(bars[control].start + kAlternateStatusOffset)};
    }
    return controller;
}

std::vector<DiskController> read_disk_controllers(const fs::path& devices) {
    std::vector<DiskController> found;
    std::error_code error;
    // With the error code passed in, a directory that cannot be opened, as on a system without
    // sysfs, gives an empty list instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(devices, error)) {
        const fs::path& dir = entry.path();
        std::optional<std::string> class_text = read_small_file(dir / "class");
        // Only the class file is required. Without the vendor or device file the ids show as
        // unknown, and without the resource file native channels have no ports.
        if (!class_text) continue;
        std::string driver;
        std::error_code link_error;
        // The link's target ends in the driver's name. A device without a bound driver has no such
        // link, and the name stays empty.
        fs::path link = fs::read_symlink(dir / "driver", link_error);
        if (!link_error) driver = link.filename().string();
        std::optional<DiskController> controller =
            controller_from(dir.filename().string(), *class_text, read_small_file(dir / "vendor").value_or(""),
                            read_small_file(dir / "device").value_or(""), read_small_file(dir / "resource").value_or(""),
                            driver);
        if (controller) found.push_back(std::move(*controller));
    }
    // Directory order is unspecified. The fields of an address are padded with zeros, so comparing
    // text puts 0000:00:01.1 before 0000:00:1f.2.
    std::sort(found.begin(), found.end(),
              [](const DiskController& a, const DiskController& b) { return a.address < b.address; });
    return found;
}

std::string controllers_listing(const std::vector<DiskController>& controllers) {
    std::string text = "PCI disk controllers (/sys/bus/pci):\n";
    if (controllers.empty()) text += "  none\n";
    for (const DiskController& controller : controllers) {
        std::string driver = controller.driver.empty() ? "no kernel driver" : "kernel driver " + controller.driver;
        if (controller.ahci()) {
            text += "  " + controller.address + " [" + controller.ids + "] AHCI (SATA) controller, " + driver +
                    ": its drives cannot be reached through task-file ports\n";
            continue;
        }
        text += "  " + controller.address + " [" + controller.ids + "] IDE controller (class " +
                hex(controller.class_code, 6) + "), " + driver +
                (controller.driver.empty() ? "" : " (unload it before --hardware)") + "\n";
        for (std::size_t i = 0; i < 2; ++i) {
            const IdeChannel& channel = controller.channels[i];
            // Channels count from 1 in the listing and in the --channel option, but from 0 in the
            // array.
            int number = static_cast<int>(i) + 1;
            std::string line = "    channel " + std::to_string(number) + ": " + (channel.native ? "native" : "legacy") +
                               " mode, ";
            if (!channel.ports) {
                text += line + "no ports assigned\n";
                continue;
            }
            text += padded(line + ports_text(*channel.ports), 52) + option_text(number, *channel.ports) + "\n";
        }
    }
    struct Legacy {
        const char* name;
        ChannelPorts ports;
        int channel;
    };
    // The last field is the channel number offered in the option. The two sound card entries are
    // offered as channel 2, which leaves channel 1 at its own setting.
    const Legacy legacy[] = {{"primary", {0x1F0, 0x3F6}, 1},
                             {"secondary", {0x170, 0x376}, 2},
                             {"tertiary (sound cards)", {0x1E8, 0x3EE}, 2},
                             {"quaternary (sound cards)", {0x168, 0x36E}, 2}};
    text += "Legacy IDE ports (mainboard, add-in card or sound card; not probed):\n";
    for (const Legacy& port : legacy)
        text += padded("  " + padded(port.name, 26) + ports_text(port.ports), 52) + option_text(port.channel, port.ports) +
                (port.channel == 1 && port.ports.base == 0x1F0 ? " (the default)" : "") +
                (port.ports.base == 0x170 ? " (the default)" : "") + "\n";
    return text;
}

}  // namespace realpc

// The sysfs reader of the disk controllers with hostile files: the input is
// the class, vendor, device and resource files of one PCI device, split at
// zero bytes. Whatever they hold, the reader gives a controller or none, and
// the listing names only ports that a channel can have.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "realpc/ide_controllers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> files;
    while (files.size() < 3) {
        std::size_t cut = input.find('\0');
        if (cut == std::string_view::npos) break;
        files.push_back(input.substr(0, cut));
        input.remove_prefix(cut + 1);
    }
    files.push_back(input);
    files.resize(4);
    std::optional<realpc::DiskController> controller =
        realpc::controller_from("0000:00:01.1", files[0], files[1], files[2], files[3], "ata_piix");
    if (!controller) return 0;
    for (const realpc::IdeChannel& channel : controller->channels)
        if (channel.ports && (channel.ports->base % 8 != 0 || channel.ports->base == 0)) std::abort();
    std::string listing = realpc::controllers_listing({*controller});
    if (listing.find(controller->address) == std::string::npos) std::abort();
    return 0;
}

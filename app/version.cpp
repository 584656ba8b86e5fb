#include "app/version.h"

#include "app/image_in_use.h"

#ifndef CDRW_HOST_VERSION
#define CDRW_HOST_VERSION "unknown"
#endif
#ifndef CDRW_PACKED_FIRMWARE
// Without the build's path the report needs --firmware to judge the flashes.
#define CDRW_PACKED_FIRMWARE ""
#endif

namespace app {

const char* host_version() { return CDRW_HOST_VERSION; }
// The banner's "%s": the program prints its version there and nowhere else.
const char* program_version() { return "Ver 1.1"; }
const char* packed_firmware_path() { return CDRW_PACKED_FIRMWARE; }

std::string version_text() {
    const ImageInUse& image = image_in_use();
    return std::string("cdrwupd ") + host_version() + "\n" + "program: CDRW Firmware Update Program " +
           program_version() + "\n" + "firmware image: " + image.source + ", " +
           std::to_string(image.firmware.size()) + " bytes, for revisions " + image.revision_pattern +
           ", SHA-256 " + image.sha256 + "\n";
}

}  // namespace app

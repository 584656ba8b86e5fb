#include "app/version.h"

#include <filesystem>
#include <system_error>

#include "app/image_in_use.h"

#ifndef CDRW_HOST_VERSION
#define CDRW_HOST_VERSION "unknown"
#endif
#ifndef CDRW_PACKED_FIRMWARE
// Without the build's path the report needs --firmware to judge the flashes.
#define CDRW_PACKED_FIRMWARE ""
#endif
#ifndef CDRW_INSTALLED_FIRMWARE
// Where cmake --install puts the packed firmware, from the executable's folder.
#define CDRW_INSTALLED_FIRMWARE ""
#endif

namespace app {

const char* host_version() { return CDRW_HOST_VERSION; }
// The banner's "%s": the program prints its version there and nowhere else.
const char* program_version() { return "Ver 1.1"; }
const char* packed_firmware_path() {
    // An installed updater takes the copy installed beside it: the build tree
    // it came from may be gone, or hold a later build's firmware.
    static const std::string path = [] {
        namespace fs = std::filesystem;
        std::error_code error;
        fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (!error && *CDRW_INSTALLED_FIRMWARE) {
            fs::path installed = (executable.parent_path() / CDRW_INSTALLED_FIRMWARE).lexically_normal();
            if (fs::is_regular_file(installed, error)) return installed.string();
        }
        return std::string(CDRW_PACKED_FIRMWARE);
    }();
    return path.c_str();
}

std::string version_text() {
    const ImageInUse& image = image_in_use();
    std::string text = std::string("cdrwupd ") + host_version() + "\n" + "program: CDRW Firmware Update Program " +
                       program_version() + "\n" + "firmware image: " + image.source + ", " +
                       std::to_string(image.firmware.size()) + " bytes, for revisions " + image.revision_pattern +
                       ", SHA-256 " + image.sha256 + "\n";
    const ReleaseDigests& digests = image.release;
    if (!digests.file_sha256.empty()) {
        text += "release file: SHA-256 " + digests.file_sha256 + " (of the whole file, as sha256sum prints it)";
        if (!digests.published_sha256.empty()) text += ", matching --image-sha256";
        text += "\n";
        text += digests.stored_sha256.empty()
                    ? std::string("digest field: none (an older release)\n")
                    : "digest field: SHA-256 " + digests.stored_sha256 + " of the bytes before it, checked\n";
    }
    return text;
}

}  // namespace app

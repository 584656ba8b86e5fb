/*
 * Reads the chosen drive's flash, compares it with the firmware and reports on the program's
 * console. A failed read or a difference is told again on standard error, with a status of its own
 * for each, so a caller of the host program can tell the two apart. A chip of another size than
 * the image is announced but does not stop the comparison.
 */
#include "app/verify.h"

#include <cstdio>
#include <optional>

#include "app/backup.h"
#include "app/options.h"
#include "driver/backup_read.h"
#include "platform/dos.h"

namespace app {

namespace {

// The flash against the image, byte by byte: a chip smaller than the image
// cannot hold the bytes beyond its end, and those count as differing.
struct Comparison {
    std::size_t differing = 0;
    std::optional<std::size_t> first;
};

Comparison compare(const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image) {
    Comparison result;
    // The image sets the range, so chip bytes past its end never count. The length test comes
    // first and keeps the index inside a shorter flash: a 128 KB chip against a 256 KB image has
    // at least 131072 differing bytes, and the first is at 0x20000 if the chip's own part matches.
    for (std::size_t address = 0; address < image.size(); ++address) {
        if (address < flash.size() && flash[address] == image[address]) continue;
        ++result.differing;
        if (!result.first) result.first = address;
    }
    return result;
}

}  // namespace

int run_verify(cdrw::Pc& pc, const std::string& path, const std::vector<std::uint8_t>& firmware, int argc) {
    cdrw::FlashRead read;
    cdrw::FlashReadFailure failure;
    if (!cdrw::read_chosen_flash(pc, argc, "Comparison", read, failure)) {
        cdrw::printf("\nComparison failed at the %s: %s.\n", failure.step.c_str(), failure.detail.c_str());
        // Flushed so that buffered console text comes out ahead of the line on standard error.
        std::fflush(stdout);
        std::fprintf(stderr, "cdrwupd: --verify: failed at the %s: %s\n", failure.step.c_str(), failure.detail.c_str());
        return kBackupFailed;
    }
    const int chip_kb = static_cast<int>(read.bytes.size() / 1024);
    const int image_kb = static_cast<int>(firmware.size() / 1024);
    if (read.bytes.size() > firmware.size())
        cdrw::printf("The chip holds %d KB: its first %d KB, where the image goes, are compared.\n", chip_kb, image_kb);
    else if (read.bytes.size() < firmware.size())
        cdrw::printf("The chip holds %d KB, less than the image's %d KB: the %d bytes beyond it count as differing.\n",
                     chip_kb, image_kb, static_cast<int>(firmware.size() - read.bytes.size()));

    Comparison result = compare(read.bytes, firmware);
    // No first address means no differing byte, as compare sets it at the first one it counts.
    if (!result.first) {
        cdrw::printf("The flash holds %s: all %d bytes are the same.\n", path.c_str(), static_cast<int>(firmware.size()));
        return 0;
    }
    const std::size_t at = *result.first;
    char first[96];
    // A first difference past the chip's end has no flash byte to show, and reading one would go
    // outside the vector.
    if (at < read.bytes.size())
        std::snprintf(first, sizeof first, "0x%05zX (0x%02X in the flash, 0x%02X in the file)", at, read.bytes[at], firmware[at]);
    else
        std::snprintf(first, sizeof first, "0x%05zX (beyond the chip)", at);
    cdrw::printf("The flash differs from %s: %d of %d bytes differ, the first at %s.\n", path.c_str(),
                 static_cast<int>(result.differing), static_cast<int>(firmware.size()), first);
    std::fflush(stdout);
    std::fprintf(stderr, "cdrwupd: --verify: the flash of position %d differs from \"%s\" in %zu of %zu bytes, the first at 0x%05zX\n",
                 read.position, path.c_str(), result.differing, firmware.size(), at);
    return kFlashDiffers;
}

}  // namespace app

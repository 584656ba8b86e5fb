#include "sim/trace.h"

#include <cstdio>

#include "sim/ide_device.h"
#include "sim/window_decoder.h"

namespace sim {

namespace {

const char* const kReadNames[] = {"Data", "Error", "Sector Count / Interrupt Reason", "Sector Number",
                                  "Cylinder Low / Byte Count Low", "Cylinder High / Byte Count High",
                                  "Drive/Head", "Status"};
const char* const kWriteNames[] = {"Data", "Features", "Sector Count", "Sector Number",
                                   "Cylinder Low / Byte Count Low", "Cylinder High / Byte Count High",
                                   "Drive/Head", "Command"};

constexpr std::uint16_t kPic1Command = 0x20, kPic1Mask = 0x21, kPic2Command = 0xA0, kPic2Mask = 0xA1;
constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint16_t kChannel1 = 0x1F0, kChannel2 = 0x170;
constexpr std::uint16_t kControlOffset = 0x206;       // alternate status / device control
constexpr std::uint16_t kDriveAddressOffset = 0x207;

// Where a port lands: an IDE channel's register (by number, ide::kControl
// for the control block), a PIC port, or nothing.
struct Place {
    int channel = 0;  // 1 or 2 for an IDE register
    int reg = -1;     // ide:: register number; -1 for the drive address register
};

Place place_of(std::uint16_t port) {
    for (int channel : {1, 2}) {
        const std::uint16_t base = channel == 1 ? kChannel1 : kChannel2;
        if ((port & 0xFFF8) == base) return {channel, port - base};
        if (port == base + kControlOffset) return {channel, ide::kControl};
        if (port == base + kDriveAddressOffset) return {channel, -1};
    }
    return {};
}

std::string status_bits(unsigned value) {
    static const char* const names[] = {"ERR", "IDX", "CORR", "DRQ", "DSC", "DF", "DRDY", "BSY"};
    std::string bits;
    for (int bit = 7; bit >= 0; --bit)
        if (value & (1u << bit)) {
            if (!bits.empty()) bits += ' ';
            bits += names[bit];
        }
    return bits;
}

std::string command_name(unsigned value) {
    switch (value) {
    case ide::kCmdDeviceReset: return "DEVICE RESET";
    case ide::kCmdPacket: return "PACKET";
    case ide::kCmdEnterUpgrade: return "vendor: enter upgrade mode";
    case ide::kCmdLeaveUpgrade: return "vendor: leave upgrade mode";
    case ide::kCmdIdentifyDevice: return "IDENTIFY DEVICE";
    case ide::kCmdIdentifyPacketDevice: return "IDENTIFY PACKET DEVICE";
    default: return "";
    }
}

// Sector Count values that are steps of the upgrade-mode flash window.
std::string window_step(unsigned value) {
    const char* step = nullptr;
    switch (value & window::kStepMask) {
    case window::kStepAddress: step = "address phase"; break;
    case window::kStepStrobe: step = "strobe 0x20"; break;
    case window::kStepRead: step = "read strobe 0x08"; break;
    case window::kStepWrite1: step = "write strobe 0x40"; break;
    case window::kStepWrite2: step = "write strobe 0x42"; break;
    case window::kStepWrite3: step = "write strobe 0x01"; break;
    default: return "";
    }
    return std::string("window ") + step + (value & window::kA16 ? ", A16=1" : ", A16=0");
}

std::string masked_lines(unsigned value) {
    std::string masked;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1u << bit)) masked += (masked.empty() ? "masked:" : ",") + std::to_string(bit);
    return masked;
}

}  // namespace

std::string register_name(std::uint16_t port, bool write) {
    switch (port) {
    case kPic1Command: return "PIC1 Command";
    case kPic1Mask: return "PIC1 Mask";
    case kPic2Command: return "PIC2 Command";
    case kPic2Mask: return "PIC2 Mask";
    default: break;
    }
    const Place place = place_of(port);
    if (!place.channel) return "unmapped";
    std::string prefix = "IDE" + std::to_string(place.channel) + " ";
    if (place.reg == ide::kControl) return prefix + (write ? "Device Control" : "Alternate Status");
    if (place.reg < 0) return prefix + "Drive Address";
    return prefix + (write ? kWriteNames[place.reg] : kReadNames[place.reg]);
}

std::string meaning(const BusAccess& access) {
    switch (access.port) {
    case kPic1Command:
    case kPic2Command: return access.write && access.value == kEoi ? "EOI" : "";
    case kPic1Mask:
    case kPic2Mask: return masked_lines(access.value);
    default: break;
    }
    const Place place = place_of(access.port);
    if (!place.channel) return "";
    if (access.write) {
        if (place.reg == ide::kCommand) return command_name(access.value);
        if (place.reg == ide::kSectorCount) return window_step(access.value);
        return "";
    }
    if (place.reg == ide::kStatus || place.reg == ide::kControl) return status_bits(access.value);
    return "";
}

std::string describe(const BusAccess& access) {
    char head[64];
    std::snprintf(head, sizeof head, "%12.3f us %s%s 0x%03X ", static_cast<double>(access.time_ns) / 1000.0,
                  access.write ? "OUT" : "IN ", access.word ? "W" : "B", access.port);
    char value[16];
    std::snprintf(value, sizeof value, access.word ? "0x%04X" : "0x%02X", access.value);
    std::string line = std::string(head) + register_name(access.port, access.write) + " = " + value;
    std::string what = meaning(access);
    if (!what.empty()) line += "  ; " + what;
    return line;
}

}  // namespace sim

#include "sim/trace.h"

#include <cstdio>

namespace sim {

namespace {

const char* const kReadNames[] = {"Data", "Error", "Sector Count / Interrupt Reason", "Sector Number",
                                  "Cylinder Low / Byte Count Low", "Cylinder High / Byte Count High",
                                  "Drive/Head", "Status"};
const char* const kWriteNames[] = {"Data", "Features", "Sector Count", "Sector Number",
                                   "Cylinder Low / Byte Count Low", "Cylinder High / Byte Count High",
                                   "Drive/Head", "Command"};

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
    case 0x08: return "DEVICE RESET";
    case 0xA0: return "PACKET";
    case 0x80: return "vendor: enter upgrade mode";
    case 0x81: return "vendor: leave upgrade mode";
    case 0xEC: return "IDENTIFY DEVICE";
    case 0xA1: return "IDENTIFY PACKET DEVICE";
    default: return "";
    }
}

// Sector Count values that are steps of the upgrade-mode flash window.
std::string window_step(unsigned value) {
    const char* step = nullptr;
    switch (value & 0x7F) {
    case 0x15: step = "address phase"; break;
    case 0x20: step = "strobe 0x20"; break;
    case 0x08: step = "read strobe 0x08"; break;
    case 0x40: step = "write strobe 0x40"; break;
    case 0x42: step = "write strobe 0x42"; break;
    case 0x01: step = "write strobe 0x01"; break;
    default: return "";
    }
    return std::string("window ") + step + (value & 0x80 ? ", A16=1" : ", A16=0");
}

}  // namespace

std::string register_name(std::uint16_t port, bool write) {
    switch (port) {
    case 0x20: return "PIC1 Command";
    case 0x21: return "PIC1 Mask";
    case 0xA0: return "PIC2 Command";
    case 0xA1: return "PIC2 Mask";
    default: break;
    }
    int channel = 0;
    std::uint16_t base = 0;
    if ((port & 0xFFF8) == 0x1F0 || port == 0x3F6 || port == 0x3F7) {
        channel = 1;
        base = 0x1F0;
    } else if ((port & 0xFFF8) == 0x170 || port == 0x376 || port == 0x377) {
        channel = 2;
        base = 0x170;
    }
    if (!channel) return "unmapped";
    std::string prefix = "IDE" + std::to_string(channel) + " ";
    if (port == base + 0x206) return prefix + (write ? "Device Control" : "Alternate Status");
    if (port == base + 0x207) return prefix + "Drive Address";
    int reg = port - base;
    return prefix + (write ? kWriteNames[reg] : kReadNames[reg]);
}

std::string meaning(const BusAccess& access) {
    std::string name = register_name(access.port, access.write);
    if (name.ends_with("PIC1 Command") || name.ends_with("PIC2 Command"))
        return access.write && access.value == 0x20 ? "EOI" : "";
    if (name.ends_with("Mask")) {
        std::string masked;
        for (int bit = 0; bit < 8; ++bit)
            if (access.value & (1u << bit)) masked += (masked.empty() ? "masked:" : ",") + std::to_string(bit);
        return masked;
    }
    if (name.ends_with("Command") && access.write) return command_name(access.value);
    if ((name.ends_with("Status")) && !access.write) return status_bits(access.value);
    if (name.ends_with("Sector Count") && access.write) return window_step(access.value);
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

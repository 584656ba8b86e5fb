/*
 * Decides whether the program may use the PC's IDE ports and, when it may, opens them.
 * hardware_refusal() gets port permission from the kernel for the mapped ranges, then reads
 * /proc/ioports and looks for drivers that hold them. A refusal after the grant takes the
 * permission back, so the ports stay open only when the result is "". The parsing and the wording
 * of refusals work on plain text and touch no port.
 */
#include "realpc/hardware_checks.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "realpc/port_instructions.h"

namespace realpc {

namespace {

constexpr const char* kPrefix = "cdrwupd --hardware: ";

// Both ends are inclusive. They are 32 bits wide because a listed range can be larger than a port
// number; the cut to WORD waits until a claim is built.
struct IoportsLine {
    std::uint32_t first;
    std::uint32_t last;
    std::string name;
};

// Reads the digits from `at` and leaves `at` on the first character that is not one. No digits, or
// more than eight, is a failure; eight still fit in 32 bits. `at` may have moved on failure, so
// callers give up on the line.
bool parse_hex(std::string_view text, std::size_t& at, std::uint32_t& value) {
    std::size_t start = at;
    value = 0;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]))) {
        if (at - start == 8) return false;  // wider than any port address
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        // For "1f7" the value goes 1, then 1 * 16 + 15 = 31, then 31 * 16 + 7 = 503, which is
        // 0x1F7.
        value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        ++at;
    }
    return at > start;
}

// "  01f0-01f7 : ata_piix"; false for anything else.
bool parse_line(std::string_view line, IoportsLine& parsed) {
    std::size_t at = 0;
    while (at < line.size() && line[at] == ' ') ++at;
    if (!parse_hex(line, at, parsed.first)) return false;
    if (at >= line.size() || line[at] != '-') return false;
    ++at;
    if (!parse_hex(line, at, parsed.last)) return false;
    if (line.substr(at, 3) != " : ") return false;
    std::string_view name = line.substr(at + 3);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
    parsed.name = std::string(name);
    return true;
}

std::vector<IoportsLine> parse_ioports(std::string_view text) {
    std::vector<IoportsLine> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        IoportsLine parsed;
        if (parse_line(line, parsed)) lines.push_back(std::move(parsed));
        // The last line may lack its newline; it has been parsed by now, and there is nothing left
        // to remove.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Takes at most `max` digits and succeeds with at least `min`. A surplus digit stays at `at`,
// where the caller's test for the next separator rejects it.
bool hex_run(std::string_view text, std::size_t& at, std::size_t min, std::size_t max) {
    std::size_t start = at;
    while (at < text.size() && at - start < max && std::isxdigit(static_cast<unsigned char>(text[at]))) ++at;
    return at - start >= min;
}

// "0000:00:01.1": domain, bus, device and function of a PCI device.
bool is_pci_device_name(std::string_view name) {
    std::size_t at = 0;
    if (!hex_run(name, at, 4, 8) || at >= name.size() || name[at++] != ':') return false;
    if (!hex_run(name, at, 2, 2) || at >= name.size() || name[at++] != ':') return false;
    if (!hex_run(name, at, 2, 2) || at >= name.size() || name[at++] != '.') return false;
    if (!hex_run(name, at, 1, 1)) return false;
    return at == name.size();
}

// These entries enclose the IDE ports on an ordinary PC without a driver using them, so counting
// them would refuse a machine whose ports are free.
bool is_bus_resource(std::string_view name) { return name.rfind("PCI Bus", 0) == 0 || is_pci_device_name(name); }

// Two inclusive ranges overlap when each starts no later than the other ends: 01f0-01f7 meets
// 01f7-01ff in one port, but not 01f8-01ff.
bool overlaps(const std::vector<MappedRange>& ranges, std::uint32_t first, std::uint32_t last) {
    for (const MappedRange& range : ranges)
        if (first <= range.last && last >= range.first) return true;
    return false;
}

// ioperm reaches the ports below this; iopl(3) all of them.
constexpr std::uint32_t kIopermLimit = 0x400;

std::string range_text(WORD first, WORD last) {
    char text[16];
    if (first == last) std::snprintf(text, sizeof text, "%04x", first);
    else std::snprintf(text, sizeof text, "%04x-%04x", first, last);
    return text;
}

std::string join(const std::vector<std::string>& items, const char* separator) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) joined += separator;
        joined += item;
    }
    return joined;
}

#if CDRW_REAL_PC
// Set once iopl(3) has succeeded, so that revoking lowers the level only if it was raised here.
bool raised_iopl = false;

void revoke_port_access(const std::vector<MappedRange>& ranges) {
    // Works after a partial grant too: closing a range that was not opened yet changes nothing.
    // Ranges that reach 0x400 are left out because ioperm does not cover them.
    for (const MappedRange& range : ranges)
        if (range.last < kIopermLimit) ioperm(range.first, range.last - range.first + 1u, 0);
    if (raised_iopl) iopl(0);
    raised_iopl = false;
}

std::string port_io_refusal(const char* call, int error) {
    std::string advice = error == EPERM    ? "; run it as root"
                         : error == ENOSYS ? "; this kernel was built without it (CONFIG_X86_IOPL_IOPERM)"
                                           : "";
    return std::string(kPrefix) + "this process may not do port I/O on the IDE ports (" + call + ": " +
           std::strerror(error) + ")" + advice;
}

// All or nothing: when one call fails, what was opened before it is closed again. A range that
// reaches 0x400 is left to the single iopl(3) after the loop, which covers it whole.
std::string grant_port_access(const std::vector<MappedRange>& ranges) {
    bool high = false;
    for (const MappedRange& range : ranges) {
        if (range.last >= kIopermLimit) {
            high = true;
            continue;
        }
        if (ioperm(range.first, range.last - range.first + 1u, 1) != 0) {
            // Saved first, because the calls made while revoking can change errno.
            int error = errno;
            revoke_port_access(ranges);
            return port_io_refusal("ioperm", error);
        }
    }
    if (high) {
        if (iopl(3) != 0) {
            int error = errno;
            revoke_port_access(ranges);
            return port_io_refusal("iopl", error);
        }
        raised_iopl = true;
    }
    return "";
}

bool read_file(const char* path, std::string& text, int& error) {
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        error = errno;
        return false;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    bool failed = std::ferror(file);
    // Taken before fclose, which can change errno. It means something only when the read failed.
    error = errno;
    std::fclose(file);
    return !failed;
}
#endif

}  // namespace

bool is_ide_port(WORD port) {
    for (const PortRange& range : kIdePortRanges)
        if (port >= range.first && port <= range.last) return true;
    return false;
}

std::vector<PortClaim> ide_port_claims(std::string_view ioports) { return ide_port_claims(ioports, ChannelMap{}); }

std::vector<PortClaim> ide_port_claims(std::string_view ioports, const ChannelMap& map) {
    std::vector<PortClaim> claims;
    const std::vector<MappedRange> ranges = mapped_ranges(map);
    for (const IoportsLine& line : parse_ioports(ioports)) {
        if (!overlaps(ranges, line.first, line.last) || is_bus_resource(line.name)) continue;
        // The end is capped, since a plain cast would wrap: 0x10000 would become 0.
        claims.push_back(PortClaim{static_cast<WORD>(line.first), static_cast<WORD>(line.last > 0xFFFF ? 0xFFFF : line.last),
                                   line.name});
    }
    return claims;
}

bool ioports_addresses_hidden(std::string_view ioports) {
    std::vector<IoportsLine> lines = parse_ioports(ioports);
    // One address other than zero proves that the kernel shows them. A text without any range
    // counts as not hidden; ioports_refusal() handles that case itself.
    for (const IoportsLine& line : lines)
        if (line.first != 0 || line.last != 0) return false;
    return !lines.empty();
}

std::string port_claims_refusal(const std::vector<PortClaim>& claims) {
    std::vector<std::string> holders;
    std::vector<std::string> ranges;
    for (const PortClaim& claim : claims) {
        bool known = false;
        // A driver usually holds several ranges, so each name and each range is listed once, in
        // order of first appearance. Four claims by ata_piix give four ranges but one name, and
        // the singular wording.
        for (const std::string& holder : holders) known = known || holder == claim.holder;
        if (!known) holders.push_back(claim.holder);
        std::string range = range_text(claim.first, claim.last);
        bool listed = false;
        for (const std::string& seen : ranges) listed = listed || seen == range;
        if (!listed) ranges.push_back(range);
    }
    bool several = holders.size() > 1;
    return std::string(kPrefix) + "the IDE ports " + join(ranges, ", ") + (several ? " are held by the kernel drivers "
                                                                                   : " are held by the kernel driver ") +
           join(holders, ", ") + (several ? "; unload them (modprobe -r " : "; unload it (modprobe -r ") +
           join(holders, " ") + ") or boot with modprobe.blacklist=" + join(holders, ",");
}

std::string ioports_refusal(std::string_view ioports, const ChannelMap& map) {
    // The two tests come before the search for claims because an empty or masked list yields no
    // claims and would pass for free ports: 0000-0000 overlaps no IDE range.
    if (parse_ioports(ioports).empty())
        return std::string(kPrefix) + "/proc/ioports lists no port ranges, so the IDE ports cannot be checked";
    if (ioports_addresses_hidden(ioports))
        return std::string(kPrefix) +
               "/proc/ioports hides its addresses from this process, so the IDE ports cannot be checked; run it as root";
    std::vector<PortClaim> claims = ide_port_claims(ioports, map);
    return claims.empty() ? std::string() : port_claims_refusal(claims);
}

std::string hardware_refusal(const ChannelMap& map) {
#if CDRW_REAL_PC
    const std::vector<MappedRange> ranges = mapped_ranges(map);
    // Asked first, so a process without the right to do port I/O gets that reason and not one
    // about /proc/ioports.
    std::string refusal = grant_port_access(ranges);
    if (!refusal.empty()) return refusal;
    std::string ioports;
    int error = 0;
    if (!read_file("/proc/ioports", ioports, error)) {
        revoke_port_access(ranges);
        return std::string(kPrefix) + "cannot read /proc/ioports (" + std::strerror(error) +
               ") to see whether a kernel driver holds the IDE ports";
    }
    refusal = ioports_refusal(ioports, map);
    if (!refusal.empty()) revoke_port_access(ranges);
    return refusal;
#else
    (void)map;
    return std::string(kPrefix) + "the real PC needs Linux on x86; this build is for another system";
#endif
}

}  // namespace realpc

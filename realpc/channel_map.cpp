/*
 * Translates the program's fixed IDE ports to those of the PC, and reads and prints the settings
 * for that. The parser changes one channel of an existing map, so options for both channels can be
 * applied in turn. Its checks keep a command block within 16 bits, which the address sums in map
 * and mapped_ranges rely on without checking again.
 */
#include "realpc/channel_map.h"

#include <charconv>
#include <cstdio>

namespace realpc {

namespace {

constexpr std::array<WORD, 2> kProgramBase = {0x1F0, 0x170};
constexpr std::array<WORD, 2> kProgramControl = {0x3F6, 0x376};
constexpr int kCommandBlockPorts = 8;

bool parse_port(std::string_view text, unsigned& value) {
    int base = 10;
    // A bare "0x" stays decimal, stops at the x and is refused. Leading zeros do not mean octal:
    // "010" is ten.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end must be reached, so "0x1e8h" fails; a number too large for unsigned comes back as a
    // problem.
    return problem == std::errc() && end == text.data() + text.size() && value <= 0xFFFF;
}

}  // namespace

bool ChannelMap::is_legacy() const {
    for (std::size_t i = 0; i < 2; ++i)
        if (channels[i].base != kProgramBase[i] || channels[i].control != kProgramControl[i]) return false;
    return true;
}

WORD ChannelMap::map(WORD port) const {
    for (std::size_t i = 0; i < 2; ++i) {
        // The offset within the block is kept: with channel 1 based at 0x1E8, port 0x1F7 becomes
        // 0x1EF.
        if (port >= kProgramBase[i] && port < kProgramBase[i] + kCommandBlockPorts)
            return static_cast<WORD>(channels[i].base + (port - kProgramBase[i]));
        if (port == kProgramControl[i]) return channels[i].control;
    }
    return port;
}

std::vector<MappedRange> mapped_ranges(const ChannelMap& map) {
    std::vector<MappedRange> ranges;
    for (const ChannelPorts& channel : map.channels) {
        // The last port is part of the range, so base 0x1F0 gives 0x1F0 to 0x1F7.
        ranges.push_back({channel.base, static_cast<WORD>(channel.base + kCommandBlockPorts - 1)});
        ranges.push_back({channel.control, channel.control});
    }
    return ranges;
}

bool parse_channel_option(std::string_view text, ChannelMap& map, std::string& error) {
    // Both searches find the first match; a second comma lands in the control port's text, where
    // parse_port refuses it.
    std::size_t equals = text.find('=');
    std::size_t comma = text.find(',');
    if (equals == std::string_view::npos || comma == std::string_view::npos || comma < equals) {
        error = "\"" + std::string(text) + "\" is not CHANNEL=BASE,CTRL (for example 1=0x1e8,0x3ee)";
        return false;
    }
    std::string_view channel = text.substr(0, equals);
    if (channel != "1" && channel != "2") {
        error = "\"" + std::string(text) + "\": the channel is 1 or 2";
        return false;
    }
    unsigned base = 0, control = 0;
    // In "1=0x1e8,0x3ee" the signs are at 1 and 7, so the base is the five characters from 2.
    if (!parse_port(text.substr(equals + 1, comma - equals - 1), base) || !parse_port(text.substr(comma + 1), control)) {
        error = "\"" + std::string(text) + "\": a port is a number from 0 to 0xffff (0x for hex)";
        return false;
    }
    if (base == 0 || base % kCommandBlockPorts != 0 || base + kCommandBlockPorts - 1 > 0xFFFF) {
        error = "\"" + std::string(text) + "\": the base port must be a non-zero multiple of 8";
        return false;
    }
    // For base 0x1E8 this refuses 0x1E8 to 0x1EF; map could not keep the two apart on the PC's
    // side.
    if (control == 0 || (control >= base && control < base + kCommandBlockPorts)) {
        error = "\"" + std::string(text) + "\": the control port must be non-zero and outside the command block";
        return false;
    }
    // Reached only after every check, so a refused option leaves the map as it was. A channel
    // given twice keeps the later ports.
    map.channels[channel == "1" ? 0 : 1] = ChannelPorts{static_cast<WORD>(base), static_cast<WORD>(control)};
    return true;
}

std::string channel_ports_text(const ChannelPorts& ports) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%x,0x%x", ports.base, ports.control);
    return text;
}

}  // namespace realpc

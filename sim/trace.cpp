/*
 * Turns recorded port accesses into readable trace text. A port is first matched against the
 * interrupt controllers and then resolved by place_of to an IDE channel and register; from that,
 * put_register_name writes the name and put_meaning explains the value. Both append through
 * LineOut to a caller's buffer or a local one, so building a line needs no allocation, and the
 * functions that return std::string copy the finished text out. describe_line puts the parts in
 * order and describe reuses it, which keeps the two forms of a line identical.
 */
#include "sim/trace.h"

#include <cstdio>
#include <cstring>

#include "pckit/interrupt_controllers.h"
#include "sim/ide_device.h"
#include "sim/window_decoder.h"

namespace sim {

namespace {

constexpr std::uint16_t kPic1Command = pckit::kMasterCommandPort, kPic1Mask = pckit::kMasterDataPort,
                        kPic2Command = pckit::kSlaveCommandPort, kPic2Mask = pckit::kSlaveDataPort;
constexpr std::uint16_t kChannel1 = 0x1F0, kChannel2 = 0x170;
constexpr std::uint16_t kControlOffset = 0x206;       // alternate status / device control
constexpr std::uint16_t kDriveAddressOffset = 0x207;

// Where a port lands: an IDE channel's register (by number, ide::kControl
// for the control block), a PIC port, or nothing.
struct Place {
    int channel = 0;  // 1 or 2 for an IDE register
    int reg = -1;     // ide:: register number; -1 for the drive address register
};

// For example, 0x177 masks to 0x170 and gives channel 2, register 7, while 0x3F6 is 0x1F0 + 0x206
// and gives channel 1's control block. Any other port returns the default Place, whose channel 0
// callers test for before they look at reg.
Place place_of(std::uint16_t port) {
    for (int channel : {1, 2}) {
        const std::uint16_t base = channel == 1 ? kChannel1 : kChannel2;
        // Clearing the low three bits matches all eight registers of the block at once.
        if ((port & 0xFFF8) == base) return {channel, port - base};
        if (port == base + kControlOffset) return {channel, ide::kControl};
        if (port == base + kDriveAddressOffset) return {channel, -1};
    }
    return {};
}

// Appends to a fixed buffer that is large enough for any line by
// construction (see kTraceLineMax); the decode never allocates.
class LineOut {
public:
    // No end of the buffer is kept and no write is checked against it, so new or longer text must
    // still fit kTraceLineMax. Nor is the text null-terminated: use it together with length().
    explicit LineOut(char* start) : start_(start), at_(start) {}

    void put(char c) { *at_++ = c; }
    void put(const char* text) {
        const std::size_t length = std::strlen(text);
        std::memcpy(at_, text, length);
        at_ += length;
    }
    // Upper-case hex with at least `digits` digits, as printf's %0NX.
    void hex(unsigned value, int digits) {
        // Eight digits hold any 32-bit value, and `digits` must not exceed eight either. Digits
        // come out lowest first, so they are stored reversed and then put in backward order; the
        // do loop makes zero print one digit before padding.
        char reversed[8];
        int count = 0;
        do {
            reversed[count++] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
        } while (value != 0);
        while (count < digits) reversed[count++] = '0';
        while (count > 0) put(reversed[--count]);
    }
    // Microseconds with three decimals, right-aligned in 12 columns, as
    // printf's "%12.3f" of time_ns / 1000.0 prints them. The double has
    // exact millis of a microsecond far beyond any simulated run; past
    // that, printf itself keeps the text identical.
    void microseconds(std::uint64_t time_ns) {
        constexpr std::uint64_t kExactBelow = 1'000'000'000'000'000;  // 11.6 days
        if (time_ns >= kExactBelow) {
            // snprintf returns the length without its terminating null, so the next put overwrites
            // that null.
            at_ += std::snprintf(at_, 40, "%12.3f", static_cast<double>(time_ns) / 1000.0);
            return;
        }
        char reversed[24];
        int count = 0;
        std::uint64_t rest = time_ns;
        // Integer digits are peeled off from the right: 1500 ns gives 0, 0, 5, the point, then 1,
        // which reads back as "1.500" behind seven spaces. The do loop below keeps a leading 0 for
        // times under a microsecond.
        for (int decimal = 0; decimal < 3; ++decimal) {
            reversed[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        reversed[count++] = '.';
        do {
            reversed[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        for (int pad = count; pad < 12; ++pad) put(' ');
        while (count > 0) put(reversed[--count]);
    }

    std::size_t length() const { return static_cast<std::size_t>(at_ - start_); }
    // Drops everything after `length`, which must be a value length() returned earlier.
    void rewind_to(std::size_t length) { at_ = start_ + length; }

private:
    char* start_;
    char* at_;
};

void put_register_name(LineOut& out, std::uint16_t port, bool write) {
    switch (port) {
    case kPic1Command: return out.put("PIC1 Command");
    case kPic1Mask: return out.put("PIC1 Mask");
    case kPic2Command: return out.put("PIC2 Command");
    case kPic2Mask: return out.put("PIC2 Mask");
    default: break;
    }
    const Place place = place_of(port);
    if (!place.channel) return out.put("unmapped");
    out.put(place.channel == 1 ? "IDE1 " : "IDE2 ");
    // The control block and the negative drive address number must both be dealt with before reg
    // is used as an index into the name tables.
    if (place.reg == ide::kControl) return out.put(write ? "Device Control" : "Alternate Status");
    if (place.reg < 0) return out.put("Drive Address");
    out.put(write ? ide::kWriteNames[place.reg] : ide::kReadNames[place.reg]);
}

// Names go from bit 7 down, so 0x58 gives "DRDY DSC DRQ"; zero writes nothing.
void put_status_bits(LineOut& out, unsigned value) {
    static const char* const names[] = {"ERR", "IDX", "CORR", "DRQ", "DSC", "DF", "DRDY", "BSY"};
    bool first = true;
    for (int bit = 7; bit >= 0; --bit)
        if (value & (1u << bit)) {
            if (!first) out.put(' ');
            out.put(names[bit]);
            first = false;
        }
}

const char* command_name(unsigned value) {
    switch (value) {
    case ide::kCmdDeviceReset: return "DEVICE RESET";
    case ide::kCmdPacket: return "PACKET";
    case ide::kCmdEnterUpgrade: return "vendor: enter upgrade mode";
    case ide::kCmdLeaveUpgrade: return "vendor: leave upgrade mode";
    case ide::kCmdIdentifyDevice: return "IDENTIFY DEVICE";
    case ide::kCmdIdentifyPacketDevice: return "IDENTIFY PACKET DEVICE";
    // An empty string appends nothing, which describe_line then sees as no meaning.
    default: return "";
    }
}

// Sector Count values that are steps of the upgrade-mode flash window.
const char* window_step(unsigned value) {
    // The mask leaves only the step bits to compare; put_meaning reads the A16 bit from the
    // unmasked value.
    switch (value & window::kStepMask) {
    case window::kStepAddress: return "address phase";
    case window::kStepStrobe: return "strobe 0x20";
    case window::kStepRead: return "read strobe 0x08";
    case window::kStepWrite1: return "write strobe 0x40";
    case window::kStepWrite2: return "write strobe 0x42";
    case window::kStepWrite3: return "write strobe 0x01";
    // Null, unlike an empty string, lets put_meaning leave out the "window" prefix and the A16
    // suffix too.
    default: return nullptr;
    }
}

// Bit n set means line n of that controller is masked: 0xB8 gives "masked:3,4,5,7". Numbers stay 0
// to 7 for the second controller as well, and zero writes nothing.
void put_masked_lines(LineOut& out, unsigned value) {
    bool first = true;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1u << bit)) {
            out.put(first ? "masked:" : ",");
            out.put(static_cast<char>('0' + bit));
            first = false;
        }
}

void put_meaning(LineOut& out, const BusAccess& access) {
    switch (access.port) {
    case kPic1Command:
    case kPic2Command:
        if (access.write && access.value == pckit::kNonSpecificEoi) out.put("EOI");
        return;
    case kPic1Mask:
    case kPic2Mask: return put_masked_lines(out, access.value);
    default: break;
    }
    const Place place = place_of(access.port);
    if (!place.channel) return;
    // Direction is settled before the register, since a written value is a command or a window
    // step while a read one is status. Reads of Sector Count therefore get no meaning.
    if (access.write) {
        if (place.reg == ide::kCommand) return out.put(command_name(access.value));
        if (place.reg == ide::kSectorCount) {
            if (const char* step = window_step(access.value)) {
                out.put("window ");
                out.put(step);
                out.put(access.value & window::kA16 ? ", A16=1" : ", A16=0");
            }
        }
        return;
    }
    if (place.reg == ide::kStatus || place.reg == ide::kControl) put_status_bits(out, access.value);
}

}  // namespace

std::string register_name(std::uint16_t port, bool write) {
    char text[kTraceLineMax];
    LineOut out(text);
    put_register_name(out, port, write);
    return std::string(text, out.length());
}

std::string meaning(const BusAccess& access) {
    char text[kTraceLineMax];
    LineOut out(text);
    put_meaning(out, access);
    return std::string(text, out.length());
}

std::size_t describe_line(const BusAccess& access, char (&line)[kTraceLineMax]) {
    LineOut out(line);
    out.microseconds(access.time_ns);
    // Both texts are seven characters long, so the columns after them line up.
    out.put(access.write ? " us OUT" : " us IN ");
    out.put(access.word ? "W 0x" : "B 0x");
    out.hex(access.port, 3);
    out.put(' ');
    put_register_name(out, access.port, access.write);
    out.put(" = 0x");
    out.hex(access.value, access.word ? 4 : 2);
    // The separator is written before it is known whether a meaning follows. Two lengths are kept:
    // one shows whether put_meaning added anything, the other is where to cut if it did not.
    const std::size_t before_meaning = out.length();
    out.put("  ; ");
    const std::size_t after_separator = out.length();
    put_meaning(out, access);
    if (out.length() == after_separator) out.rewind_to(before_meaning);  // nothing to say: no separator
    out.put('\n');
    return out.length();
}

std::string describe(const BusAccess& access) {
    char line[kTraceLineMax];
    const std::size_t length = describe_line(access, line);
    // describe_line ends every line with a newline, so length is at least 1 and the subtraction
    // cannot wrap.
    return std::string(line, length - 1);  // without the newline
}

}  // namespace sim

#include "app/hardware.h"

#include <array>
#include <chrono>
#include <optional>

#include "driver/driver.h"
#include "driver/run.h"
#include "getver/getver.h"
#include "platform/dos.h"
#include "realpc/after_leave.h"
#include "realpc/ide_controllers.h"

namespace app {

namespace {

using cdrw::BYTE;
using cdrw::WORD;

// --- The recording ---------------------------------------------------------------

// An INQUIRY field as sent, up to a zero byte. A machine file holds
// printable ASCII only; anything else becomes '?' and `altered` is set.
std::string field(const std::array<unsigned char, 96>& reply, int received, int offset, int length, bool& altered) {
    std::string text;
    for (int i = offset; i < offset + length && i < received && i < static_cast<int>(reply.size()); ++i) {
        unsigned char byte = reply[static_cast<std::size_t>(i)];
        if (byte == 0) break;
        if (byte < 0x20 || byte > 0x7E) {
            byte = '?';
            altered = true;
        }
        text += static_cast<char>(byte);
    }
    return text;
}

std::string toml_string(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

std::string no_drive_note(const realpc::ChannelMap& channels, const std::vector<realpc::DiskController>& controllers) {
    std::string note = "cdrwupd: no drive answered on channel 1 (" + realpc::channel_ports_text(channels.channels[0]) +
                       ") or channel 2 (" + realpc::channel_ports_text(channels.channels[1]) +
                       "). This PC shows these controllers; give the --channel option of the one the drive is on:\n";
    return note + realpc::controllers_listing(controllers);
}

// --- The recording ---------------------------------------------------------------

DiscoveryRecorder::Channel* DiscoveryRecorder::channel_of(WORD port, Position** position) {
    int index;
    if ((port & 0xFFF8) == 0x1F0) index = 0;
    else if ((port & 0xFFF8) == 0x170) index = 1;
    else return nullptr;
    Channel& channel = channels_[static_cast<std::size_t>(index)];
    *position = &positions_[static_cast<std::size_t>(index * 2 + channel.unit)];
    return &channel;
}

BYTE DiscoveryRecorder::inb(WORD port) {
    BYTE value = bus_.inb(port);
    Position* at;
    Channel* channel = channel_of(port, &at);
    if (!channel) return value;
    int reg = port & 7;
    if (channel->reply) {
        // A data block's byte count, high byte first as the program reads it.
        if (reg == 5) {
            channel->count_high = value;
            channel->high_seen = true;
        } else if (reg == 4 && channel->high_seen) {
            at->reply_bytes += channel->count_high << 8 | value;
            channel->high_seen = false;
        }
    } else if (reg == 5) {
        channel->signature_high = value == 0xEB;
    } else if (reg == 4 && channel->signature_high && value == 0x14) {
        at->signature = true;
    }
    return value;
}

void DiscoveryRecorder::outb(WORD port, BYTE value) {
    bus_.outb(port, value);
    Position* at;
    Channel* channel = channel_of(port, &at);
    if (!channel) return;
    int reg = port & 7;
    if (reg == 6) channel->unit = value & 0x10 ? 1 : 0;
    if (reg != 7) return;
    channel->packet = value == 0xA0;
    channel->reply = false;
    channel->packet_words = 0;
    channel->signature_high = false;
}

WORD DiscoveryRecorder::inw(WORD port) {
    WORD value = bus_.inw(port);
    Position* at;
    Channel* channel = channel_of(port, &at);
    if (channel && (port & 7) == 0 && channel->reply) {
        std::size_t offset = static_cast<std::size_t>(at->reply_words) * 2;
        if (offset + 1 < at->reply.size()) {
            at->reply[offset] = static_cast<unsigned char>(value);
            at->reply[offset + 1] = static_cast<unsigned char>(value >> 8);
        }
        ++at->reply_words;
    }
    return value;
}

void DiscoveryRecorder::outw(WORD port, WORD value) {
    bus_.outw(port, value);
    Position* at;
    Channel* channel = channel_of(port, &at);
    if (!channel || (port & 7) != 0 || !channel->packet) return;
    if (++channel->packet_words < 6) return;
    channel->packet = false;
    channel->reply = true;
    *at = Position{at->signature};
}

// A device that is there but is no packet device: an ATA disk answers
// IDENTIFY DEVICE with its 512 bytes. The status alone does not tell: beside
// a slave, an absent master can read ready with an error (0x41), as a disk
// does after the DEVICE RESET it aborted. An empty place floats (0xFF or
// 0x7F) or aborts the command; a command that never ends is no disk either.
bool DiscoveryRecorder::ata_device_at(int position) {
    constexpr BYTE kIdentifyDevice = 0xEC;
    constexpr BYTE kBsy = 0x80, kDrq = 0x08, kErr = 0x01;
    constexpr auto kIdentifyLimit = std::chrono::seconds(5);
    WORD base = position < 2 ? 0x1F0 : 0x170;
    WORD alternate = position < 2 ? 0x3F6 : 0x376;
    bus_.outb(static_cast<WORD>(base + 6), position % 2 ? 0xB0 : 0xA0);
    for (int i = 0; i < 4; ++i) bus_.inb(alternate);  // 400 ns for the selection to settle
    BYTE status = bus_.inb(static_cast<WORD>(base + 7));
    if (status == 0xFF || status == 0x7F || status == 0x00 || (status & kBsy)) return false;

    bus_.outb(static_cast<WORD>(base + 7), kIdentifyDevice);
    auto deadline = std::chrono::steady_clock::now() + kIdentifyLimit;
    for (int i = 0; i < 4; ++i) bus_.inb(alternate);
    while ((status = bus_.inb(alternate)) & kBsy)
        if (std::chrono::steady_clock::now() > deadline) return false;
    if ((status & kErr) || !(status & kDrq)) return false;
    for (int word = 0; word < 256; ++word) bus_.inw(base);
    status = bus_.inb(static_cast<WORD>(base + 7));  // the end of the command, and its interrupt
    return !(status & kErr);
}

std::string DiscoveryRecorder::machine_file() {
    std::array<bool, 4> listed{};
    for (const cdrw::Drives& found : cdrw::found_drive)
        if (found.model_name[0] != '\0') listed[found.drive_num & 3] = true;

    std::string text =
        "# The drives that cdrwupd --hardware found on this PC. Rehearse a run on\n"
        "# the simulated PC with: cdrwupd --machine THIS_FILE\n"
        "# A drive to rehearse an upgrade on becomes type = \"cdrw\" with its flash\n"
        "# chip added, for example: chip = \"SST39SF020\"\n";
    std::string drives;
    for (int p = 0; p < 4; ++p) {
        const Position& at = positions_[static_cast<std::size_t>(p)];
        if (listed[static_cast<std::size_t>(p)]) {
            bool altered = false;
            drives += "\n[[drive]]\nposition = " + std::to_string(p) + "\ntype = \"cdrom\"\n";
            drives += "vendor = " + toml_string(field(at.reply, at.reply_bytes, 8, 8, altered)) + "\n";
            drives += "product = " + toml_string(field(at.reply, at.reply_bytes, 16, 16, altered)) + "\n";
            drives += "revision = " + toml_string(field(at.reply, at.reply_bytes, 32, 4, altered)) + "\n";
            drives += "inquiry_length = " + std::to_string(at.reply_bytes) + "\n";
            if (altered)
                text += "# position " + std::to_string(p) + ": INQUIRY bytes that are not printable are written as ?\n";
        } else if (at.signature) {
            text += "# position " + std::to_string(p) + ": an ATAPI drive that did not answer INQUIRY\n";
        } else if (ata_device_at(p)) {
            drives += "\n[[drive]]\nposition = " + std::to_string(p) + "\ntype = \"disk\"\n";
        }
    }
    return text + drives;
}

AfterLeaves look_after_leaves(realpc::PortBus& bus, const std::array<bool, 4>& entered) {
    // The normal firmware takes a second or two to come up; a drive that
    // still shows the ready status after one second stayed in upgrade mode.
    constexpr auto kRestartLimit = std::chrono::seconds(10);
    constexpr auto kSettle = std::chrono::seconds(1);
    AfterLeaves seen;
    for (std::size_t position = 0; position < entered.size(); ++position)
        if (entered[position]) seen[position] = realpc::look_after_leave(bus, static_cast<int>(position), kRestartLimit, kSettle);
    return seen;
}

int run_discovery(cdrw::Pc& pc) {
    cdrw::attach_pc(&pc);
    cdrw::reset_program_state();
    int status = 0;
    try {
        cdrw::getver();
        cdrw::restore_all_irq();
    } catch (const cdrw::ProgramExit& end) {  // no drive found: the program's own end
        status = end.status;
    }
    return status;
}

}  // namespace app

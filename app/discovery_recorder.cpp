#include "app/discovery_recorder.h"

#include <chrono>

#include "getver/getver.h"
#include "platform/ata.h"

namespace app {

namespace {

using cdrw::BYTE;
using cdrw::WORD;
using Event = realpc::TaskFileObserver::Event;

// The INQUIRY reply lengths a machine file's drive can send.
constexpr int kFewestReplyBytes = 2;
constexpr int kMostReplyBytes = 255;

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

BYTE DiscoveryRecorder::inb(WORD port) {
    BYTE value = bus_.inb(port);
    const realpc::TaskFileObserver::Observed seen = task_files_.read(port, value);
    if (seen.event == Event::ByteCount) selected(seen.channel).reply_bytes += task_files_.channel(seen.channel).block_bytes;
    else if (seen.event == Event::Signature) selected(seen.channel).signature = true;
    return value;
}

void DiscoveryRecorder::outb(WORD port, BYTE value) {
    bus_.outb(port, value);
    task_files_.wrote(port, value);
}

WORD DiscoveryRecorder::inw(WORD port) {
    WORD value = bus_.inw(port);
    const realpc::TaskFileObserver::Observed seen = task_files_.read_data_word(port);
    if (seen.event == Event::DataWord || seen.event == Event::BlockTaken) {
        Position& at = selected(seen.channel);
        std::size_t offset = static_cast<std::size_t>(at.reply_words) * 2;
        if (offset + 1 < at.reply.size()) {
            at.reply[offset] = static_cast<unsigned char>(value);
            at.reply[offset + 1] = static_cast<unsigned char>(value >> 8);
        }
        ++at.reply_words;
    }
    return value;
}

void DiscoveryRecorder::outw(WORD port, WORD value) {
    bus_.outw(port, value);
    const realpc::TaskFileObserver::Observed seen = task_files_.wrote_data_word(port);
    if (seen.event != Event::PacketSent) return;
    Position& at = selected(seen.channel);
    at = Position{at.signature};  // a new reply
}

// A device that is there but is no packet device: an ATA disk answers
// IDENTIFY DEVICE with its 512 bytes. The status alone does not tell: beside
// a slave, an absent master can read ready with an error (0x41), as a disk
// does after the DEVICE RESET it aborted. An empty place floats (0xFF or
// 0x7F) or aborts the command; a command that never ends is no disk either.
bool DiscoveryRecorder::ata_device_at(int position) {
    constexpr BYTE kIdentifyDevice = 0xEC;
    using namespace cdrw;  // the task file's registers and status bits
    constexpr auto kIdentifyLimit = std::chrono::seconds(5);
    WORD base = position < 2 ? 0x1F0 : 0x170;
    WORD alternate = static_cast<WORD>(base + kRegAltStatus);
    bus_.outb(static_cast<WORD>(base + kRegDriveHead), position % 2 ? 0xB0 : 0xA0);
    for (int i = 0; i < 4; ++i) bus_.inb(alternate);  // 400 ns for the selection to settle
    BYTE status = bus_.inb(static_cast<WORD>(base + kRegCommand));
    if (status == 0xFF || status == 0x7F || status == 0x00 || (status & kStatusBsy)) return false;

    bus_.outb(static_cast<WORD>(base + kRegCommand), kIdentifyDevice);
    auto deadline = std::chrono::steady_clock::now() + kIdentifyLimit;
    for (int i = 0; i < 4; ++i) bus_.inb(alternate);
    while ((status = bus_.inb(alternate)) & kStatusBsy)
        if (std::chrono::steady_clock::now() > deadline) return false;
    if ((status & kStatusErr) || !(status & kStatusDrq)) return false;
    for (int word = 0; word < 256; ++word) bus_.inw(static_cast<WORD>(base + kRegData));
    status = bus_.inb(static_cast<WORD>(base + kRegCommand));  // the end of the command, and its interrupt
    return !(status & kStatusErr);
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
            // The program lists a drive whatever its reply's length; a
            // machine file's drive sends 2 to 255 bytes.
            if (at.reply_bytes >= kFewestReplyBytes && at.reply_bytes <= kMostReplyBytes)
                drives += "inquiry_length = " + std::to_string(at.reply_bytes) + "\n";
            else
                text += "# position " + std::to_string(p) + ": the INQUIRY reply came as " +
                        std::to_string(at.reply_bytes) + " bytes, which a machine file cannot give; inquiry_length "
                        "is left at its default\n";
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

}  // namespace app

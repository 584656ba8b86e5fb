#include "app/hardware.h"

#include "app/terminal.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "driver/driver.h"
#include "driver/run.h"
#include "getver/getver.h"
#include "platform/dos.h"
#include "realpc/hardware_checks.h"
#include "realpc/real_pc.h"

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

void print_screen(const pckit::TextScreen& screen) {
    for (const std::string& row : screen.rows()) std::printf("%s\n", row.c_str());
}

}  // namespace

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

// A device that is there but is no packet device: an ATA disk reads ready;
// an empty place reads 0x00, or floats.
bool DiscoveryRecorder::ata_device_at(int position) {
    WORD base = position < 2 ? 0x1F0 : 0x170;
    WORD alternate = position < 2 ? 0x3F6 : 0x376;
    bus_.outb(static_cast<WORD>(base + 6), position % 2 ? 0xB0 : 0xA0);
    for (int i = 0; i < 4; ++i) bus_.inb(alternate);  // 400 ns for the selection to settle
    BYTE status = bus_.inb(static_cast<WORD>(base + 7));
    return status != 0xFF && status != 0x7F && (status & 0x40) && !(status & 0x80);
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

int run_on_hardware(const HardwareRun& run) {
    std::string refusal = realpc::hardware_refusal();
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 2;
    }
    std::ofstream record;
    if (!run.record_path.empty()) {
        record.open(run.record_path, std::ios::binary | std::ios::trunc);
        if (!record) {
            std::fprintf(stderr, "cdrwupd: cannot write %s: %s\n", run.record_path.c_str(), std::strerror(errno));
            return 2;
        }
    }

    int status;
    std::string recorded;
    bool ansi = isatty(STDOUT_FILENO);
    {
        TerminalMode terminal(STDIN_FILENO, TerminalMode::Kind::Raw);
        DiscoveryRecorder recorder(realpc::cpu_port_bus());
        realpc::PortBus& bus = run.record_path.empty() ? realpc::cpu_port_bus() : static_cast<realpc::PortBus&>(recorder);
        realpc::RealPc pc(bus, STDIN_FILENO, STDOUT_FILENO, ansi);
        if (run.record_path.empty()) {
            status = cdrw::run_program(pc, run.argc);
        } else {
            status = run_discovery(pc);
            recorded = recorder.machine_file();
        }
        std::fflush(stdout);
        // Below the drawn screen, as a run on the simulated PC ends.
        if (ansi) (void)!write(STDOUT_FILENO, "\x1b[25;1H\n", 9);
        if (run.screen) print_screen(pc.screen());
    }

    if (!run.record_path.empty()) {
        record << recorded;
        record.close();
        if (!record) {
            std::fprintf(stderr, "cdrwupd: cannot write %s\n", run.record_path.c_str());
            return 2;
        }
        std::printf("Recorded the drives in %s\n", run.record_path.c_str());
    }
    return status;
}

}  // namespace app

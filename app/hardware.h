// cdrwupd --hardware: what the host does on the PC it runs on beside the
// program (app/real_run_pc.h builds that PC): the note when no drive answered,
// the look at the drives after the leave, the discovery alone and its
// recording as a machine file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "realpc/after_leave.h"
#include "realpc/channel_map.h"
#include "realpc/ide_controllers.h"
#include "platform/pc.h"
#include "realpc/port_bus.h"

namespace app {

// What the host says when the discovery found no drive: the channels it
// looked at, and the controllers seen with the option that reaches each.
std::string no_drive_note(const realpc::ChannelMap& channels, const std::vector<realpc::DiskController>& controllers);

// After the run: what each drive the run put into upgrade mode shows now
// (the leave has been sent to it), looked at on `bus`; empty where none.
using AfterLeaves = std::array<std::optional<realpc::AfterLeave>, 4>;
AfterLeaves look_after_leaves(realpc::PortBus& bus, const std::array<bool, 4>& entered);

// The program's discovery alone, as a drive choice starts it: it ends at the
// inventory, so it never reaches upgrade mode or the flash. Returns the
// exit status when the program ended (no drive found), else 0.
int run_discovery(cdrw::Pc& pc);

// Watches a discovery on the bus and writes down what it found: per
// position, the ATAPI signature and the INQUIRY reply as the drive sent it.
class DiscoveryRecorder final : public realpc::PortBus {
public:
    explicit DiscoveryRecorder(realpc::PortBus& bus) : bus_(bus) {}

    cdrw::BYTE inb(cdrw::WORD port) override;
    void outb(cdrw::WORD port, cdrw::BYTE value) override;
    cdrw::WORD inw(cdrw::WORD port) override;
    void outw(cdrw::WORD port, cdrw::WORD value) override;

    // After run_discovery: the machine file (TOML, as --machine reads it) of
    // the drives in the program's inventory, recorded as "cdrom", and of the
    // ATA disks, which it looks for at the other positions with one status
    // read each.
    std::string machine_file();

private:
    static constexpr int kReplyBytes = 96;
    struct Position {
        bool signature = false;
        std::array<unsigned char, kReplyBytes> reply{};
        int reply_words = 0;
        int reply_bytes = 0;
    };
    struct Channel {
        int unit = 0;
        bool packet = false;
        bool reply = false;
        int packet_words = 0;
        cdrw::BYTE count_high = 0;
        bool high_seen = false;
        bool signature_high = false;
    };

    Channel* channel_of(cdrw::WORD port, Position** position);
    bool ata_device_at(int position);

    realpc::PortBus& bus_;
    std::array<Channel, 2> channels_{};
    std::array<Position, 4> positions_{};
};

}  // namespace app

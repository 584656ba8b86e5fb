// cdrwupd --hardware --record: watches the program's discovery on the bus
// and writes down what it found, as a machine file.
#pragma once

#include <array>
#include <string>

#include "realpc/port_bus.h"
#include "realpc/task_file_observer.h"

namespace app {

// Per position, the ATAPI signature and the INQUIRY reply as the drive sent it.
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

    Position& selected(int channel) { return positions_[static_cast<std::size_t>(task_files_.position(channel))]; }
    bool ata_device_at(int position);

    realpc::PortBus& bus_;
    realpc::TaskFileObserver task_files_;
    std::array<Position, 4> positions_{};
};

}  // namespace app

// A hostile ATAPI device on one IDE position: every register read (status,
// interrupt reason, byte counts, signature bytes, data words) and the timing
// of its interrupt come from the fuzz input. Real drive models may sit on
// the other positions. The whole program runs, drive choice included.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "getver/getver.h"
#include "sim/chip_catalogue.h"
#include "sim/clock.h"
#include "sim/devices.h"

namespace {

using sim::kNsPerMs;
using sim::kNsPerSecond;

class HostileDrive final : public sim::IdeDevice {
public:
    HostileDrive(FuzzedDataProvider& input, sim::Clock& clock)
        : input_(input), clock_(clock), timer_([this] { set_irq(true); }), watch_(kWindowSize) {}
    ~HostileDrive() override { clock_.disarm(timer_); }
    HostileDrive(const HostileDrive&) = delete;
    HostileDrive& operator=(const HostileDrive&) = delete;

    std::uint8_t read_register(int reg) override {
        auto value = input_.ConsumeIntegral<std::uint8_t>();
        interrupt_control();
        if (reg == sim::ide::kSectorNumber) watch_.read_sector_number(value);
        return value;
    }

    void write_register(int reg, std::uint8_t value, bool selected) override {
        if (!selected) return;
        if (reg >= sim::ide::kFeatures && reg <= sim::ide::kCylinderHigh) {
            if (watch_.wrote(reg, value)) bus_cycle(watch_.last_write_address(), watch_.last_write_data());
        } else if (reg == sim::ide::kCommand) {
            watch_.forget_window();
            interrupt_control();
        }
    }

    std::uint16_t read_data() override { return input_.ConsumeIntegral<std::uint16_t>(); }

    void write_data(std::uint16_t) override {
        if (++words_ % 6 == 0) interrupt_control();  // a whole command packet
    }

    bool interrupt_pending() const override { return irq_; }

    fuzzing::WindowWatch& watch() { return watch_; }

private:
    static constexpr std::uint32_t kWindowSize = 0x80000;  // A0 to A18

    // One input byte: leave the line, lower it, raise it, or raise it after
    // up to 6.3 s, past every time-out of the packet engine.
    void interrupt_control() {
        auto control = input_.ConsumeIntegral<std::uint8_t>();
        switch (control & 3) {
        case 1: set_irq(false); break;
        case 2: set_irq(true); break;
        case 3: clock_.arm_in(timer_, (control >> 2) * 100 * kNsPerMs); break;
        default: break;
        }
    }

    void set_irq(bool level) {
        if (irq_ == level) return;
        irq_ = level;
        irq_changed();
    }

    // No chip stands behind this window; which bytes a cycle would change
    // is read from the JEDEC sequences, on the side of changing too much:
    // every cycle that is not part of a command changes its byte, and a
    // sector erase its whole 64 KB window.
    void bus_cycle(std::uint32_t address, std::uint8_t data) {
        std::uint32_t low = address & 0x7FFF;
        if (unlock_ == 0 && low == 0x5555 && data == 0xAA) {
            unlock_ = 1;
            return;
        }
        if (unlock_ == 1 && low == 0x2AAA && data == 0x55) {
            unlock_ = 2;
            return;
        }
        bool commanding = unlock_ == 2;
        unlock_ = 0;
        if (commanding && low == 0x5555 && (data == 0xA0 || data == 0x90 || data == 0xF0 || data == 0x80)) {
            erase_set_up_ = data == 0x80;
            return;
        }
        if (commanding && erase_set_up_ && low == 0x5555 && data == 0x10) {
            erase_set_up_ = false;
            watch_.changed_all();
            return;
        }
        if (commanding && erase_set_up_ && data == 0x30) {
            erase_set_up_ = false;
            watch_.changed(address & ~0xFFFFu, 0x10000);
            return;
        }
        erase_set_up_ = false;
        watch_.changed(address, 1);
    }

    FuzzedDataProvider& input_;
    sim::Clock& clock_;
    sim::Timer timer_;
    fuzzing::WindowWatch watch_;
    bool irq_ = false;
    unsigned words_ = 0;
    int unlock_ = 0;
    bool erase_set_up_ = false;
};

// Answers at the drive prompt; one line each.
const char* const kAnswers[] = {"1\r", "2\r", "3\r", "4\r", "q\r", "\r1\r", "0\r", "2abc\r"};

sim::DriveConfig real_drive(int position, int kind) {
    sim::DriveConfig drive;
    drive.position = position;
    drive.vendor = "VORN";
    switch (kind) {
    case 3:
        drive.type = sim::DriveType::Disk;
        drive.product = "HD-2100";
        break;
    case 4:
    case 5:
        drive.type = sim::DriveType::Cdrom;
        drive.product = "DVD-ROM DV-516";
        drive.revision = "D.2A";
        drive.packet_drq = kind == 5 ? sim::PacketDrq::Interrupt : sim::PacketDrq::Microprocessor;
        break;
    default:
        drive.type = sim::DriveType::Cdrw;
        drive.product = "CD-RW RW-8432";
        drive.revision = kind == 6 ? "Y.1W" : "y.2w";
        drive.chip = sim::find_chip(kind == 6 ? "SST39SF020" : "W29C020CP");
        break;
    }
    return drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int hostile_position = input.ConsumeIntegral<std::uint8_t>() & 3;
    // What sits on the other positions: mostly nothing, a disk or a DVD-ROM
    // drive; now and then a fitting CD-RW drive, whose upgrade is slow.
    int kinds[4] = {};
    for (int& kind : kinds) {
        int choice = input.ConsumeIntegral<std::uint8_t>() % 16;
        kind = choice < 6 ? 0 : choice < 9 ? 3 : choice < 12 ? 4 : choice < 14 ? 5 : choice - 8;
    }
    // Slow port cycles keep the many seconds of waits cheap on the host.
    static constexpr std::uint64_t kCycles[] = {100'000, 100'000, 100'000, 10'000};
    const std::uint64_t cycle_ns = kCycles[input.ConsumeIntegral<std::uint8_t>() % 4];
    std::string keys;
    const int answers = input.ConsumeIntegral<std::uint8_t>() % 4;
    for (int i = 0; i < answers; ++i) keys += kAnswers[input.ConsumeIntegral<std::uint8_t>() % 8];

    sim::MachineConfig config;
    config.port_cycle_ns = cycle_ns;
    sim::Machine pc(config);
    auto hostile = std::make_unique<HostileDrive>(input, pc.clock());
    std::vector<fuzzing::WindowWatch*> watches{&hostile->watch()};
    pc.attach(hostile_position, std::move(hostile));
    for (int position = 0; position < 4; ++position) {
        if (position == hostile_position || kinds[position] < 3) continue;
        sim::DriveConfig drive = real_drive(position, kinds[position]);
        if (drive.type == sim::DriveType::Disk) {
            pc.attach(position, sim::make_ide_device(drive, pc.clock()));
            continue;
        }
        auto real = fuzzing::watched(drive, pc.clock());
        watches.push_back(real->watch());
        pc.attach(position, std::move(real));
    }

    // The sum of the program's bounds, per upgrade cycle (one more cycle
    // than answers, the last one refused at the end of input):
    //  - discovery: the hostile position at most 5 presence tries of 50 ms,
    //    2 + 1 + 2 s of packet waits and 65 data-block waits of 5 s; the
    //    real ones well under 1 s each;
    //  - the write sequence on the hostile drive: 43 s of fixed pauses in
    //    the entry, each hostile read followed by at most 5 ms of pause,
    //    and once the input has run out every window operation failing
    //    after the 10 s ready wait, at most twice per attempt, 11 attempts;
    //  - or a real upgrade without faults: its port cycles, erase and
    //    program times;
    //  - every port cycle of the hostile reads.
    const std::uint64_t reads = size;  // each read takes at least one byte
    const std::uint64_t discovery = (5 * 50 * kNsPerMs + 330 * kNsPerSecond) + 3 * kNsPerSecond;
    const std::uint64_t hostile_write = 43 * kNsPerSecond + reads * (5 * kNsPerMs + 4 * cycle_ns) +
                                        26 * 10 * kNsPerSecond;
    const std::uint64_t real_upgrade = 30'000'000 * cycle_ns + 60 * kNsPerSecond;
    const std::uint64_t budget = static_cast<std::uint64_t>(answers + 1) *
                                 (discovery + std::max(hostile_write, real_upgrade) + reads * cycle_ns);
    fuzzing::run_checked(pc, keys, budget, watches);

    // Whatever limit the hostile drive left behind, a real drive's model name
    // is the whole of its own or, when its reply stored nothing there, empty;
    // never a part of it, nor bytes of another drive's reply.
    for (const cdrw::Drives& row : cdrw::found_drive) {
        const int position = row.drive_num;
        if (row.model_name[0] == '\0' || position == hostile_position || kinds[position] < 4) continue;
        std::string model = "VORN    " + real_drive(position, kinds[position]).product;
        model.resize(24, ' ');
        if (std::string(row.model_name) != model)
            fuzzing::fail("the drive at position " + std::to_string(position) + " is listed as \"" +
                          std::string(row.model_name) + "\"");
    }
    return 0;
}

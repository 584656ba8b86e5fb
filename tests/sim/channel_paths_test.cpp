// While one of the simulated PC's own drives is addressed with nothing or
// one of the PC's own disks beside it, an access that moves no interrupt
// line is quiet: the port entry looks at the interrupt requests before a
// write instead of after it. A drive of another class makes no access
// quiet. A whole upgrade must end the same either way: the same
// flash, chip counters, access count, virtual time, window faults and what
// the device beside latched.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/devices.h"
#include "tests/support/scenario.h"

namespace {

// Our drive behind a device of another class: no access is quiet, and the
// drive sees every access as before.
class Forwarding final : public sim::IdeDevice {
public:
    explicit Forwarding(std::unique_ptr<sim::IdeDevice> inner) : inner_(std::move(inner)) {
        inner_->connect([this] { irq_changed(); });
    }
    std::uint8_t read_register(int reg) override { return inner_->read_register(reg); }
    void write_register(int reg, std::uint8_t value, bool selected) override {
        inner_->write_register(reg, value, selected);
    }
    std::uint16_t read_data() override { return inner_->read_data(); }
    void write_data(std::uint16_t value) override { inner_->write_data(value); }
    bool interrupt_pending() const override { return inner_->interrupt_pending(); }
    sim::AtapiDrive& drive() { return static_cast<sim::AtapiDrive&>(*inner_); }

private:
    std::unique_ptr<sim::IdeDevice> inner_;
};

struct Ending {
    int status = -1;
    std::vector<std::uint8_t> flash;
    sim::FlashCounters counters{};
    std::uint64_t accesses = 0;
    std::uint64_t now_ns = 0;
    std::uint64_t window_faults = 0;
    std::vector<std::uint8_t> beside_registers;  // what the other device latched
};

Ending upgrade(const std::vector<sim::DriveConfig>& beside, const sim::DriveConfig& drive, bool forwarded) {
    sim::AtapiDrive* upgraded = nullptr;
    scenario::Result run = scenario::run(scenario::machine(beside), "1\r", 1, [&](sim::Machine& pc) {
        if (!forwarded) {
            upgraded = &scenario::attach_drive(pc, drive);
            return;
        }
        auto wrapper = std::make_unique<Forwarding>(sim::make_ide_device(drive, pc.clock()));
        upgraded = &wrapper->drive();
        pc.attach(drive.position, std::move(wrapper));
    });
    Ending ending;
    ending.status = run.status;
    ending.flash = upgraded->chip()->contents();
    ending.counters = upgraded->chip()->counters();
    ending.accesses = run.machine->port_accesses();
    ending.now_ns = run.machine->clock().now();
    ending.window_faults = upgraded->unexpected_window_cycles();
    const int channel = drive.position / 2;
    const std::uint16_t base = channel == 0 ? 0x1F0 : 0x170;
    run.machine->outb(static_cast<std::uint16_t>(base + 6), static_cast<std::uint8_t>(0xA0 | (1 - drive.position % 2) << 4));
    for (std::uint16_t reg = 1; reg <= 6; ++reg)
        ending.beside_registers.push_back(run.machine->inb(static_cast<std::uint16_t>(base + reg)));
    return ending;
}

struct Surroundings {
    std::string name;
    std::vector<sim::DriveConfig> beside;
    sim::DriveConfig drive;
};

TEST(ChannelPaths, AnUpgradeEndsTheSameWhetherItsAccessesAreQuietOrNot) {
    const std::vector<Surroundings> cases = {
        {"alone, byte programs", {}, scenario::cdrw(1)},
        {"alone, page writes", {}, scenario::cdrw(1, "Y.1W", "W29C020CP")},
        {"a disk as master", {scenario::disk(0)}, scenario::cdrw(1)},
        {"a disk as slave", {scenario::disk(3)}, scenario::cdrw(2, "Y.1W", "W29C020CP")},
    };
    for (const Surroundings& c : cases) {
        SCOPED_TRACE(c.name);
        const Ending quiet = upgrade(c.beside, c.drive, false);
        const Ending general = upgrade(c.beside, c.drive, true);
        ASSERT_EQ(quiet.status, 0);
        EXPECT_EQ(general.status, quiet.status);
        EXPECT_EQ(general.flash, quiet.flash);
        EXPECT_EQ(quiet.flash, scenario::packed_firmware());
        EXPECT_EQ(general.counters.chip_erases, quiet.counters.chip_erases);
        EXPECT_EQ(general.counters.sector_erases, quiet.counters.sector_erases);
        EXPECT_EQ(general.counters.byte_programs, quiet.counters.byte_programs);
        EXPECT_EQ(general.counters.page_writes, quiet.counters.page_writes);
        EXPECT_EQ(general.counters.reads, quiet.counters.reads);
        EXPECT_EQ(general.counters.unexpected_cycles, quiet.counters.unexpected_cycles);
        EXPECT_EQ(general.accesses, quiet.accesses);
        EXPECT_EQ(general.now_ns, quiet.now_ns);
        EXPECT_EQ(general.window_faults, quiet.window_faults);
        EXPECT_EQ(general.beside_registers, quiet.beside_registers);
    }
}

}  // namespace

// Drives whose registers always answer correctly, on a wire whose interrupts
// do not: the fuzz input makes a drive's interrupt late or missing, and adds
// extra ones, early in a busy phase or at any time, while bus speed, packet
// DRQ type, latencies, the time a drive takes to settle on a new status and
// reply lengths vary. What must hold: every drive is listed with its whole
// name and its revision, whatever its interrupts did (its registers show
// each phase), and no interrupt wait of the updater runs past its limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "getver/getver.h"
#include "sim/atapi_drive.h"
#include "sim/clock.h"
#include "sim/devices.h"

namespace {

using sim::kNsPerMs;
using sim::kNsPerSecond;
using sim::kNsPerUs;

// A real drive model behind an interrupt wire that the input disturbs. The
// wire is this device's INTRQ: the drive's own request (perhaps held back or
// swallowed) or an extra request of the wire's, which a Status read
// acknowledges like any other.
class UnreliableWire final : public sim::IdeDevice {
public:
    UnreliableWire(const sim::DriveConfig& config, sim::Clock& clock, FuzzedDataProvider& input,
                   std::uint64_t time_unit_ns, bool may_swallow)
        : inner_(sim::make_ide_device(config, clock)),
          clock_(clock),
          input_(input),
          unit_(time_unit_ns),
          may_swallow_(may_swallow),
          reveal_([this] { reveal(); }),
          extra_([this] { raise_extra(); }) {
        inner_->connect([this] { inner_changed(); });
    }
    ~UnreliableWire() override {
        clock_.disarm(reveal_);
        clock_.disarm(extra_);
    }
    UnreliableWire(const UnreliableWire&) = delete;
    UnreliableWire& operator=(const UnreliableWire&) = delete;

    std::uint8_t read_register(int reg) override {
        std::uint8_t value = inner_->read_register(reg);
        if (reg == sim::ide::kStatus && extra_pending_) {
            extra_pending_ = false;
            irq_changed();
        }
        return value;
    }

    void write_register(int reg, std::uint8_t value, bool selected) override {
        inner_->write_register(reg, value, selected);
        if (reg != sim::ide::kCommand) return;
        packet_words_ = value == 0xA0 ? 0 : -1;
        maybe_extra();  // the drive has just gone busy
    }

    std::uint16_t read_data() override { return inner_->read_data(); }

    void write_data(std::uint16_t value) override {
        inner_->write_data(value);
        if (packet_words_ >= 0 && ++packet_words_ == 6) {
            packet_words_ = -1;
            maybe_extra();  // busy with the command packet
        }
    }

    bool interrupt_pending() const override {
        return (inner_->interrupt_pending() && !held_back_) || extra_pending_;
    }

private:
    // One input byte on each request the drive raises: pass it on, hold it
    // back for a while, swallow it, or pass it on and add an extra one later.
    void inner_changed() {
        bool level = inner_->interrupt_pending();
        if (level && !inner_level_) {
            auto control = input_.ConsumeIntegral<std::uint8_t>();
            std::uint64_t delay = (control >> 2) * unit_;
            switch (control & 3) {
            case 1:
                held_back_ = true;
                clock_.arm_in(reveal_, delay + unit_);
                break;
            case 2:
                if (may_swallow_) held_back_ = true;
                break;
            case 3: clock_.arm_in(extra_, 16 * delay); break;
            default: break;
            }
        }
        if (!level && inner_level_ && !reveal_.armed()) held_back_ = false;
        inner_level_ = level;
        irq_changed();
    }

    // A request held back comes now; if the updater has read it off the
    // drive meanwhile, it comes as an extra one.
    void reveal() {
        held_back_ = false;
        if (!inner_->interrupt_pending()) extra_pending_ = true;
        irq_changed();
    }

    void raise_extra() {
        extra_pending_ = true;
        irq_changed();
    }

    // One input byte when the drive turns busy: nothing, an extra request
    // early in the busy time, or one at any later time.
    void maybe_extra() {
        auto control = input_.ConsumeIntegral<std::uint8_t>();
        switch (control & 3) {
        case 1: clock_.arm_in(extra_, (control >> 2) * kNsPerUs); break;
        case 2: clock_.arm_in(extra_, (control >> 2) * 4 * unit_); break;
        default: break;
        }
    }

    std::unique_ptr<sim::IdeDevice> inner_;
    sim::Clock& clock_;
    FuzzedDataProvider& input_;
    std::uint64_t unit_;
    bool may_swallow_;
    sim::Timer reveal_;
    sim::Timer extra_;
    bool inner_level_ = false;
    bool held_back_ = false;
    bool extra_pending_ = false;
    int packet_words_ = -1;  // words of the command packet written, -1 outside the packet phase
};

constexpr std::uint64_t kCycles[] = {50, 100, 250, 1000, 5000};
constexpr int kReplyLengths[] = {36, 37, 38, 96};
constexpr std::uint32_t kSettleTimes[] = {400, 0, 2000};
constexpr sim::PacketDrq kDrqTypes[] = {sim::PacketDrq::Microprocessor, sim::PacketDrq::Interrupt,
                                        sim::PacketDrq::Accelerated};

// The longest an interrupt wait may run: its limit of 5 s, met to within a
// tick of the BIOS clock, and the pass that notices.
constexpr std::uint64_t kLongestWaitNs = 5 * kNsPerSecond + 2 * kNsPerSecond * 10 / 182;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint64_t cycle_ns = kCycles[input.ConsumeIntegral<std::uint8_t>() % 5];
    // Disturbances are measured in a unit that grows with the bus cycle, so
    // that a run costs about the same number of port accesses at any speed.
    // Interrupts are swallowed only on the slowest bus; the faster ones have
    // late and extra interrupts.
    const std::uint64_t unit_ns = cycle_ns * 1000;
    const bool may_swallow = cycle_ns == 5000;

    sim::MachineConfig config;
    config.port_cycle_ns = cycle_ns;
    sim::Machine pc(config);
    UnreliableWire* wires[4] = {};
    std::string products[4];
    for (int position = 0; position < 4; ++position) {
        const auto kind_byte = input.ConsumeIntegral<std::uint8_t>();
        const int kind = kind_byte % 4;
        if (kind == 0) continue;
        sim::DriveConfig drive;
        drive.position = position;
        drive.vendor = "VORN";
        if (kind == 1) {
            drive.type = sim::DriveType::Disk;
            pc.attach(position, sim::make_ide_device(drive, pc.clock()));
            continue;
        }
        drive.type = sim::DriveType::Cdrom;
        drive.product = "DRIVE-" + std::to_string(position);
        drive.revision = "D.2A";
        drive.packet_drq = kDrqTypes[input.ConsumeIntegral<std::uint8_t>() % 3];
        const auto latency = input.ConsumeIntegral<std::uint8_t>();
        if (latency != 0) drive.packet_latency_us = sim::packet_drq_limit_us(drive.packet_drq) * latency / 255;
        drive.inquiry_delay_us = input.ConsumeIntegral<std::uint8_t>() * 20u;
        drive.inquiry_length = kReplyLengths[input.ConsumeIntegral<std::uint8_t>() % 4];
        drive.status_settle_ns = kSettleTimes[(kind_byte >> 2) % 3];
        auto wire = std::make_unique<UnreliableWire>(drive, pc.clock(), input, unit_ns, may_swallow);
        wires[position] = wire.get();
        products[position] = drive.product;
        pc.attach(position, std::move(wire));
    }

    // Each interrupt wait runs from arming the capture to disarming it.
    std::uint64_t armed_since = 0;
    bool armed = false;
    std::string overrun;
    pc.set_trace([&](const sim::BusAccess& access) {
        bool now_armed = cdrw::cdrom_int == 1;
        if (now_armed && !armed) armed_since = access.time_ns;
        if (!now_armed && armed && access.time_ns - armed_since > kLongestWaitNs && overrun.empty())
            overrun = "an interrupt wait ran " + std::to_string((access.time_ns - armed_since) / kNsPerMs) + " ms";
        armed = now_armed;
    });

    // Per position: the presence tries, then at worst the packet wait and a
    // data wait for each of at most three blocks and for the end.
    const std::uint64_t budget = 4 * (250 * kNsPerMs + 3 * kNsPerSecond + 2 * kNsPerSecond + 4 * kLongestWaitNs);
    fuzzing::Outcome outcome = fuzzing::run_checked(pc, "q\r", budget, {});
    if (!overrun.empty()) fuzzing::fail(overrun);
    for (int position = 0; position < 4; ++position) {
        if (!wires[position]) continue;
        std::string model = "VORN    " + products[position];
        model.resize(24, ' ');
        // 36 or 37 bytes leave the space set before the INQUIRY; 38 or more
        // bring zeros after the revision, or the limit an earlier drive
        // lowered to 36 stops the copy before them.
        if (outcome.console.find("] : " + model + " ( firmware versin : D.2A") == std::string::npos)
            fuzzing::fail("the drive at position " + std::to_string(position) + " was not listed whole:\n" +
                          outcome.console);
    }
    return 0;
}

// A CD-RW drive in upgrade mode with its flash chip, made hostile: a real
// drive model behind the simulated PC's fault decorator. The input chooses
// the chip, its sector layout, the machine-file faults (each of the field
// table's), and a script of faults placed anywhere in the run: the window
// not ready, Sector Number bytes (chip codes, toggle bits, read-back
// values) changed, DQ6 kept toggling, and register writes dropped or
// changed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sim/chip_catalogue.h"
#include "sim/clock.h"
#include "sim/devices.h"

namespace {

using sim::kNsPerSecond;

enum class Kind : std::uint8_t { NotReady, ChangeByte, KeepToggling, DropWrite, ChangeWrite, Count };

struct Fault {
    std::uint64_t at;     // the drive access that arms it
    Kind kind;
    std::uint32_t count;  // reads it lasts
    std::uint8_t value;   // status shown, or bits flipped
};

// The drive's faults (sim::FaultyDrive) armed by the script, each at its access.
class ScriptedFaults final : public fuzzing::WatchedDrive {
public:
    ScriptedFaults(std::unique_ptr<sim::IdeDevice> drive, std::vector<Fault> script)
        : WatchedDrive(std::move(drive)), script_(std::move(script)) {}

    // A changed byte that happened to be the image's, or a status byte that
    // looked like it: the flash may then differ from what the updater saw.
    bool fooled() const { return fooled_; }

protected:
    void access() override {
        ++accesses_;
        while (next_ < script_.size() && script_[next_].at <= accesses_) arm(script_[next_++]);
    }

    void unreliable_read(std::uint8_t seen) override {
        std::uint32_t address = 0;
        if (watch()->reading(address) && address < fuzzing::image().size() && seen == fuzzing::image()[address])
            fooled_ = true;
    }

    void write_tampered() override { fooled_ = true; }

private:
    void arm(const Fault& fault) {
        switch (fault.kind) {
        case Kind::NotReady:
            // Never the ready status itself: the drive is not ready earlier
            // than it is, only later.
            hold_status(fault.value == 0x70 ? 0x71 : fault.value, fault.count);
            break;
        case Kind::ChangeByte: flip_reads(fault.value ? fault.value : 0x01, fault.count); break;
        case Kind::KeepToggling: keep_toggling(fault.count); break;
        case Kind::DropWrite: drop_next_write(); break;
        case Kind::ChangeWrite: change_next_write(fault.value ? fault.value : 0x80); break;
        case Kind::Count: break;
        }
    }

    std::vector<Fault> script_;
    std::size_t next_ = 0;
    std::uint64_t accesses_ = 0;
    bool fooled_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    sim::DriveConfig drive;
    drive.position = input.ConsumeIntegral<std::uint8_t>() & 3;
    drive.type = sim::DriveType::Cdrw;
    drive.vendor = "VORN";
    drive.product = "CD-RW RW-8432";
    static const char* const kRevisions[] = {"Y.1W", "y.2w", "Y.1W", "Y.1X"};
    drive.revision = kRevisions[input.ConsumeIntegral<std::uint8_t>() % 4];
    // Every chip of the table, the one too small for the image included.
    drive.chip = input.ConsumeIntegral<std::uint8_t>() % static_cast<int>(sim::chip_catalogue().size());
    const sim::ChipModel& model = sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
    // Now and then the real boot-block layout of the part, as a machine
    // file may give it.
    if (input.ConsumeIntegral<std::uint8_t>() % 4 == 3) drive.sectors_kb = model.real_sectors_kb;
    const std::uint8_t flags = input.ConsumeIntegral<std::uint8_t>();
    drive.packet_drq = flags & 1 ? sim::PacketDrq::Interrupt : sim::PacketDrq::Microprocessor;
    drive.irq_wired = (flags & 0x0E) != 0x0E;
    fuzzing::fuzzed_faults(input, drive);
    // A page-write part must have every byte of a page within its 200 us
    // byte-load limit, a dozen port cycles apiece: no slow bus for it.
    static constexpr std::uint64_t kCycles[] = {100'000, 100'000, 10'000, 1'000};
    const std::uint8_t cycle_choice = input.ConsumeIntegral<std::uint8_t>() % 4;
    const std::uint64_t cycle_ns = kCycles[model.page_write ? 2 + cycle_choice % 2 : cycle_choice];

    // The fault script: each fault a log-uniform distance after the last,
    // so that it can land anywhere from the first access to the last window.
    std::vector<Fault> script;
    std::uint64_t at = 0;
    std::uint64_t fault_reads = 0;
    while (input.remaining_bytes() > 0 && script.size() < 256) {
        Fault fault{};
        fault.kind = static_cast<Kind>(input.ConsumeIntegral<std::uint8_t>() % static_cast<int>(Kind::Count));
        const int distance = input.ConsumeIntegral<std::uint8_t>() % 25;
        at += (std::uint64_t{1} << distance) + input.ConsumeIntegralInRange<std::uint64_t>(0, (std::uint64_t{1} << distance) - 1);
        fault.at = at;
        fault.count = std::uint32_t{1} << (input.ConsumeIntegral<std::uint8_t>() % 23);
        fault.value = input.ConsumeIntegral<std::uint8_t>();
        fault_reads += fault.count;
        script.push_back(fault);
    }

    const std::uint64_t injected = script.size();

    sim::MachineConfig config;
    config.port_cycle_ns = cycle_ns;
    sim::Machine pc(config);
    auto faulty = std::make_unique<ScriptedFaults>(sim::make_ide_device(drive, pc.clock()), std::move(script));
    ScriptedFaults& target = *faulty;
    pc.attach(drive.position, std::move(faulty));

    // The sum of the program's bounds: discovery and the upgrade-mode entry
    // with its fixed pauses and waits (under 2 minutes); 11 attempts, each
    // at most 40 million port cycles with at most 2 minutes of erase,
    // program and page-write time; and for every fault, injected or from
    // the machine file, one more wait run out (10 s ready, 30 s toggle)
    // plus the reads it lasts.
    const std::uint64_t machine_faults = fuzzing::counted_faults(drive) * 11;
    const std::uint64_t budget = 120 * kNsPerSecond + 11 * (40'000'000 * cycle_ns + 120 * kNsPerSecond) +
                                 (machine_faults + injected) * 40 * kNsPerSecond + fault_reads * 12 * cycle_ns;
    fuzzing::Outcome outcome = fuzzing::run_checked(pc, "1\r", budget, {target.watch()});

    if (outcome.finished > 0 && !target.fooled()) {
        const std::vector<std::uint8_t>& flash = target.drive().chip()->contents();
        const std::vector<std::uint8_t>& want = fuzzing::image();
        for (std::size_t address = 0; address < want.size(); ++address)
            if (flash[address % flash.size()] != want[address])
                fuzzing::fail("\"Finished!\" but flash address " + std::to_string(address) + " holds " +
                              std::to_string(flash[address % flash.size()]) + ", the image " +
                              std::to_string(want[address]));
    }
    return 0;
}

#include "app/qualify/time_bound.h"

#include <algorithm>

#include "app/report.h"
#include "sim/chip_catalogue.h"
#include "sim/clock.h"

namespace app::qualify {

namespace {

constexpr std::uint64_t kSecond = sim::kNsPerSecond;
constexpr std::uint64_t kWindowBytes = 65536;
// Port accesses one image byte may take to program, verify and read back
// once more: several times what a byte's window steps need.
constexpr std::uint64_t kAccessesPerByte = 300;
// A discovery with every position's waits run out, and an upgrade-mode entry
// with its resets, stop commands and ready wait, each at most.
constexpr std::uint64_t kDiscovery = 60 * kSecond;
constexpr std::uint64_t kEntry = 60 * kSecond;
// What one program operation that never ends may cost before the program
// gives it up.
constexpr std::uint64_t kStuckProgram = 60 * kSecond;
constexpr int kAttempts = 11;

std::uint64_t smallest_sector(const sim::DriveConfig& drive, const sim::ChipModel& chip) {
    std::uint64_t smallest = chip.sector_size ? chip.sector_size : chip.size;
    for (std::uint32_t kb : drive.sectors_kb) smallest = std::min<std::uint64_t>(smallest, kb * 1024ull);
    return std::max<std::uint64_t>(smallest, 1);
}

std::uint64_t drive_bound(const sim::DriveConfig& drive, std::uint64_t cycle) {
    const sim::ChipModel& chip = sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
    const std::uint64_t bytes = kImageBytes;
    std::uint64_t write = bytes * (kAccessesPerByte * cycle + chip.byte_program_ns);
    if (chip.page_write) {
        // Each write sector: its page write, the 5 ms pause and up to 1000 polls.
        const std::uint64_t sectors = bytes / 128;
        write += sectors * (chip.page_write_ns + 5 * sim::kNsPerMs + 1000 * 4 * cycle);
    }
    std::uint64_t erase_op = chip.page_write ? 0 : std::max(chip.chip_erase_ns, chip.sector_erase_ns);
    std::uint64_t erase = 0;
    if (!chip.page_write) {
        const std::uint64_t per_window = (kWindowBytes + smallest_sector(drive, chip) - 1) / smallest_sector(drive, chip);
        erase = std::max(chip.chip_erase_ns, 4 * per_window * chip.sector_erase_ns) + 4 * per_window * 1000 * cycle;
    }
    // Every attempt the program may make, whether a fault or the part itself
    // (a real sector that reaches below its window) fails the ones before.
    const sim::DriveFaults& f = drive.faults;
    const std::uint64_t erase_failures = static_cast<std::uint64_t>(std::min(f.erase_fail, kAttempts * 11));
    const std::uint64_t stuck = static_cast<std::uint64_t>(std::min(f.stuck_busy, kAttempts));
    return kEntry + kAttempts * (erase + write) + erase_failures * (erase_op + 1000 * cycle) + stuck * kStuckProgram;
}

}  // namespace

std::uint64_t virtual_time_bound_ns(const Cell& cell) {
    std::uint64_t answers = 0;
    for (char c : cell.keys) answers += c == '\r' || c == '\n';
    const std::uint64_t cycles = answers + 1;  // a discovery opens each cycle, and one more may follow
    std::uint64_t chosen = 0;
    for (const DriveSpec& spec : cell.drives)
        if (spec.config.type == sim::DriveType::Cdrw) chosen = std::max(chosen, drive_bound(spec.config, cell.port_cycle_ns));
    const std::uint64_t total = cycles * kDiscovery + std::max<std::uint64_t>(answers, 1) * chosen;
    return total + total / 2 + 60 * kSecond;
}

}  // namespace app::qualify

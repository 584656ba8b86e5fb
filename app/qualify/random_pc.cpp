/*
 * Builds simulated PCs from a pseudo-random stream: port speed, drives with their chips, faults
 * and starting flash, and the keys typed at the prompt. One Draw per cell is passed by reference
 * through the helpers, so each draw moves the same stream on. The order and number of draws is
 * therefore part of the result: adding, dropping or swapping one changes the choices that follow
 * it in the cell. Drives are drawn in shuffled order and sorted by position before the cell's row
 * is taken from them.
 */
#include "app/qualify/random_pc.h"

#include <algorithm>
#include <array>
#include <vector>

#include "app/qualify/fault_rules.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"

namespace app::qualify {

namespace {

class Draw {
public:
    // The index is raised by one so that index 0 still mixes a nonzero term into the seed.
    Draw(std::uint64_t seed, std::uint64_t index) : state_(seed * 0x9E3779B97F4A7C15ULL ^ (index + 1) * 0xD1B54A32D192ED03ULL) {}

    std::uint64_t bits() { return splitmix64(state_); }
    // 0 to n - 1
    std::uint64_t below(std::uint64_t n) { return bits() % n; }
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        // The vector must not be empty, since below(0) would divide by zero. The reference points
        // into the vector.
        return from[static_cast<std::size_t>(below(from.size()))];
    }

private:
    std::uint64_t state_;
};

std::string random_revision(Draw& draw, const MatrixDefinition& def) {
    if (draw.chance(60)) {
        // One the family carries, with its letter case and uncompared character changed at times.
        std::string revision = draw.pick(def.revisions);
        // Upper and lower case ASCII letters lie 32 apart, so 'a' (97) becomes 'A' (65) and back;
        // other characters stay as they are.
        for (char& c : revision)
            if (draw.chance(30)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
        if (revision.size() > 2 && draw.chance(30)) revision[2] = static_cast<char>('0' + draw.below(10));
        return revision;
    }
    std::string revision;
    const std::size_t length = static_cast<std::size_t>(draw.below(5));
    // below(0x5E) gives 0 to 0x5D, so each character is 0x21 to 0x7E: printable ASCII without the
    // space. A length of 0 leaves the revision empty.
    for (std::size_t i = 0; i < length; ++i) revision += static_cast<char>(0x21 + draw.below(0x5E));
    return revision;
}

// Sets at most one fault, and none in 40 of 100 draws. drive.chip must be set before the call, as
// it indexes the catalogue.
void random_fault(Draw& draw, sim::DriveConfig& drive) {
    if (draw.chance(40)) return;
    const sim::ChipModel& chip = sim::chip_catalogue()[static_cast<std::size_t>(drive.chip)];
    static const std::vector<int> counts = {1, 10, 11, 120, 121};
    const int count = draw.chance(70) ? draw.pick(counts) : static_cast<int>(draw.below(131));
    // Whole 64 KB windows of the chip, held to 1 to 4: 131072 bytes give 2, so from_kb is 0 or 64,
    // and a chip below 64 KB still gives 1, which keeps below() from dividing by zero.
    const std::uint32_t windows = std::max<std::uint32_t>(1, std::min<std::uint32_t>(4, chip.size / 65536));
    const std::uint32_t from_kb = draw.chance(50) ? 0 : static_cast<std::uint32_t>(draw.below(windows)) * 64;
    std::vector<const FaultRule*> drawn;
    for (const FaultRule& rule : fault_rules())
        if (rule.drawn) drawn.push_back(&rule);
    const FaultRule& rule = *drawn[static_cast<std::size_t>(draw.below(drawn.size()))];
    const sim::FieldRow& row = fault_row(rule.key);
    int value = 1;
    // A Boolean field keeps the value 1. For the others, a rule with no drawn_always_percent skips
    // the chance() call and so uses up no draw.
    if (row.kind != sim::FieldKind::Boolean)
        value = rule.drawn_always_percent && draw.chance(rule.drawn_always_percent) ? kAlways
                                                                                    : std::min(count, rule.drawn_at_most);
    sim::set_field(row, drive, value);
    drive.faults.from_kb = from_kb;
}

Cell random_cell(const MatrixDefinition& def, std::size_t index) {
    Draw draw(def.seed, index);
    Cell cell;
    cell.index = index;
    cell.part = "random";
    static const std::vector<std::uint64_t> cycles = {50, 100, 1000, 5000};
    cell.port_cycle_ns = draw.chance(70) ? draw.pick(cycles) : 50 + draw.below(4951);

    std::vector<int> rows = def.chips;
    if (rows.empty())
        for (std::size_t row = 0; row < sim::chip_catalogue().size(); ++row) rows.push_back(static_cast<int>(row));
    std::array<int, 4> positions = {0, 1, 2, 3};
    // A Fisher-Yates shuffle: the first `count` entries are then distinct positions, so no two
    // drives share one.
    for (std::size_t i = 3; i > 0; --i) std::swap(positions[i], positions[static_cast<std::size_t>(draw.below(i + 1))]);
    const std::size_t count = 1 + static_cast<std::size_t>(draw.below(4));
    std::vector<DriveSpec> drives;
    for (std::size_t i = 0; i < count; ++i) {
        DriveSpec spec;
        sim::DriveConfig& d = spec.config;
        d.position = positions[i];
        // 0 to 54 is a CD-RW, 55 to 74 a CD-ROM and 75 to 99 a disk: 55, 20 and 25 in 100.
        const std::uint64_t type = draw.below(100);
        d.type = type < 55 ? sim::DriveType::Cdrw : type < 75 ? sim::DriveType::Cdrom : sim::DriveType::Disk;
        d.vendor = "VORN";
        // Each product names its position, so that the program's list tells the drives apart.
        const std::string place = " P" + std::to_string(d.position);
        d.product = (d.type == sim::DriveType::Cdrw ? "CD-RW RW-84" : d.type == sim::DriveType::Cdrom ? "DVD-ROM DV-5" : "HD-21") + place;
        d.revision = d.type == sim::DriveType::Disk ? "" : random_revision(draw, def);
        static const std::vector<sim::PacketDrq> drqs = {sim::PacketDrq::Microprocessor, sim::PacketDrq::Interrupt,
                                                         sim::PacketDrq::Accelerated};
        if (d.type != sim::DriveType::Disk) {  // a disk answers no packet command
            d.packet_drq = draw.pick(drqs);
            d.irq_wired = !draw.chance(10);
        }
        if (d.type == sim::DriveType::Cdrw) {
            d.chip = draw.pick(rows);
            const sim::ChipModel& chip = sim::chip_catalogue()[static_cast<std::size_t>(d.chip)];
            if (!chip.real_sectors_kb.empty() && draw.chance(50)) d.sectors_kb = chip.real_sectors_kb;
            random_fault(draw, d);
            static const std::vector<FlashStart> starts = {FlashStart::Older, FlashStart::Erased, FlashStart::Random};
            spec.flash = draw.pick(starts);
            spec.flash_seed = draw.bits();
        }
        drives.push_back(std::move(spec));
    }
    // After sorting, the loop below that sets cell.row finds the CD-RW drive with the lowest
    // position, whatever order the drives were drawn in.
    std::sort(drives.begin(), drives.end(),
              [](const DriveSpec& a, const DriveSpec& b) { return a.config.position < b.config.position; });
    cell.drives = std::move(drives);

    // One or two answers at the prompt: a listed number, one past the list, 0 or q.
    const int answers = draw.chance(75) ? 1 : 2;
    // Repeated entries are weights: "1" and "2" each come up 2 times in 9, the others once.
    static const std::vector<std::string> keys = {"1", "1", "2", "2", "3", "4", "5", "0", "q"};
    for (int i = 0; i < answers; ++i) cell.keys += draw.pick(keys) + "\r";

    for (const DriveSpec& spec : cell.drives)
        if (spec.config.type == sim::DriveType::Cdrw) {
            cell.row = spec.config.chip;
            break;
        }
    cell.column = std::to_string(cell.drives.size()) + (cell.drives.size() == 1 ? " drive, " : " drives, ") +
                  std::to_string(cell.port_cycle_ns) + " ns";
    return cell;
}

}  // namespace

std::vector<Cell> random_cells(const MatrixDefinition& definition) {
    std::vector<Cell> cells;
    cells.reserve(definition.random);
    for (std::size_t index = 0; index < definition.random; ++index) cells.push_back(random_cell(definition, index));
    return cells;
}

}  // namespace app::qualify

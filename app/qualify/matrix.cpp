/*
 * Turns a matrix definition into the list of cells to run, each with its drives, its keys and,
 * where the conditions settle it, its expected outcome. A named matrix goes through Builder:
 * add_part or add_full varies the conditions around a base, and add() makes each set into a cell.
 * A random campaign is handed to random_cells instead. The rest checks definitions and carries
 * them to and from JSON, and picks from finished cells the rows that must qualify and the cell for
 * the timeline.
 */
#include "app/qualify/matrix.h"

#include <algorithm>
#include <set>

#include "app/qualify/fault_rules.h"
#include "app/qualify/random_pc.h"
#include "app/report.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"

namespace app::qualify {

namespace {

// A fault's window number counts in steps of this size from the start of the chip, so window 2
// begins at 128 KB.
constexpr std::uint32_t kWindowKb = 64;

// Does no range check: a negative row would become a huge index. Code that may meet a cell without
// a chip row tests for that first.
const sim::ChipModel& model(int row) { return sim::chip_catalogue()[static_cast<std::size_t>(row)]; }

// An unknown name gives a negative row, which model() can't take, so the names written in this
// code must be in the catalogue.
int row_of(const char* name) { return sim::find_chip(name); }

// Every fault at the counts that matter, as its rule places it.
const std::vector<Fault>& fault_list() {
    // Built on the first call and kept, as the rules don't change while running. The placements of
    // the eight rules make 27 faults, in the order of the rules.
    static const std::vector<Fault> faults = [] {
        std::vector<Fault> list;
        for (const FaultRule& rule : fault_rules())
            for (auto [count, window] : rule.placements) list.push_back({&fault_row(rule.key), count, window});
        return list;
    }();
    return faults;
}

// A sector layout of the chip's size that is not its own.
std::vector<std::uint32_t> mismatched_layout(const sim::ChipModel& chip) {
    // For 256 KB the first try is 16, 8, 8, 32, 64, 64, 64. If that is the chip's real layout, the
    // second is 64, 64, 64, 32, 8, 8, 16. Both add up to the chip's size only when it is a whole
    // number of 64 KB.
    const std::uint32_t kb = chip.size / 1024;
    std::vector<std::uint32_t> boot = {16, 8, 8, 32};  // a bottom boot block, then 64 KB sectors
    for (std::uint32_t at = 64; at < kb; at += 64) boot.push_back(64);
    if (boot != chip.real_sectors_kb) return boot;
    std::vector<std::uint32_t> top(kb / 64 - 1, 64);  // the boot block at the top instead
    for (std::uint32_t small : {32u, 8u, 8u, 16u}) top.push_back(small);
    return top;
}

// The drives of a matrix PC: a neighbour at channel 1 master (a disk, or
// none), the drive under test at channel 1 slave, and a bystander CD-RW drive
// outside the pattern at channel 2 master, which nothing may change.
DriveSpec vorn_drive(int position, sim::DriveType type, const char* product) {
    // Sets only what identifies the drive; everything else keeps its default until the caller
    // changes it.
    DriveSpec spec;
    spec.config.position = position;
    spec.config.type = type;
    spec.config.vendor = "VORN";
    spec.config.product = product;
    return spec;
}

// The drive under test must stay the first one that is not a disk: add() types 1 for every cell,
// with or without the neighbour.
std::vector<DriveSpec> matrix_drives(const Conditions& c, const std::string& pattern) {
    std::vector<DriveSpec> drives;
    if (c.neighbour_disk) drives.push_back(vorn_drive(0, sim::DriveType::Disk, "HD-2100"));
    DriveSpec drive = vorn_drive(1, sim::DriveType::Cdrw, "CD-RW RW-8432");
    sim::DriveConfig& d = drive.config;
    d.revision = c.revision;
    d.packet_drq = c.drq;
    d.chip = c.chip_row;
    const sim::ChipModel& chip = model(c.chip_row);
    // A uniform layout leaves the sector list at its default.
    if (c.layout == Layout::Real) d.sectors_kb = chip.real_sectors_kb;
    const std::uint32_t from_kb = static_cast<std::uint32_t>(c.fault.window) * kWindowKb;
    // A switch is placed with a count of 0, so its count can't be what turns it on: a Boolean
    // field is set to 1, a counted one to its count.
    if (const sim::FieldRow* fault = c.fault.row) {
        // The one fault that is not in [drive.faults] is a layout unlike the
        // chip's own: the drive is given such a layout.
        if (fault->place != sim::FieldPlace::Faults) d.sectors_kb = mismatched_layout(chip);
        else sim::set_field(*fault, d, fault->kind == sim::FieldKind::Boolean ? 1 : c.fault.count);
    }
    // Only a counted fault has a starting window; for a switch the field keeps its default.
    if (counted(c.fault)) d.faults.from_kb = from_kb;
    drive.flash = c.flash;
    // The seed depends on the chip alone, so all cells of one chip share it and differ only by
    // their conditions.
    drive.flash_seed = 0x5EED0000u + static_cast<std::uint64_t>(c.chip_row);
    drives.push_back(drive);

    DriveSpec bystander = vorn_drive(2, sim::DriveType::Cdrw, "CD-RW RW-2400");
    bystander.config.revision = revision_outside(pattern, "D.2A");
    bystander.config.chip = row_of("SST39SF020");
    drives.push_back(bystander);
    return drives;
}

// The outcome the conditions fix, where they fix one.
std::optional<Expected> expected_of(const Conditions& c) {
    using Kind = Expected::Kind;
    // Tested before any fault: a drive whose revision doesn't fit is expected to be refused
    // whatever else is wrong with it, as when the full matrix combines the two.
    if (!c.fits) return Expected{Kind::Refused, 0};
    const FaultRule* rule = rule_of(c.fault);
    const sim::ChipModel& chip = model(c.chip_row);
    // Whether a chip smaller than the image is refused, and how, is the
    // program's own choice; its row's verdict tells. So is what the
    // fault-free cells do.
    if (!rule || !rule->expected || (chip.size < kImageBytes && !rule->any_chip)) return std::nullopt;
    // On a chip written byte by byte, 120 failed erases in window 0 still give Upgraded and 121
    // give Error 9; 11 bad writes there give Error 10. The rule may also return nothing, and the
    // cell then carries no fixed outcome.
    return rule->expected(c, chip);
}

// Names only what departs from the plain case: 1000 ns, microprocessor DRQ, a disk as neighbour,
// older flash and the first revision. With no departure the label is "fault-free", which
// timeline_cell compares letter by letter, so changing the wording here breaks that choice.
std::string column_label(const Conditions& c, const std::vector<std::string>& revisions) {
    std::vector<std::string> parts;
    if (c.layout == Layout::Real) parts.push_back("real sectors");
    if (c.fault.row) {
        std::string fault(fault_name(c.fault));
        // A switch shows its name alone. A count of 11 in window 2 adds "11 in window 2" after the
        // name, and window 0 is not mentioned.
        if (counted(c.fault)) {
            fault += ' ';
            fault += c.fault.count == kAlways ? std::string("always") : std::to_string(c.fault.count);
            if (c.fault.window > 0) fault += " in window " + std::to_string(c.fault.window);
        }
        parts.push_back(fault);
    }
    if (c.port_cycle_ns != 1000) parts.push_back(std::to_string(c.port_cycle_ns) + " ns");
    if (c.drq != sim::PacketDrq::Microprocessor) parts.push_back(std::string("DRQ ") + drq_name(c.drq));
    if (!c.neighbour_disk) parts.push_back("no neighbour");
    if (c.flash != FlashStart::Older) parts.push_back(std::string(flash_start_name(c.flash)) + " flash");
    // A revision that doesn't fit is always named; one that fits is named only if it isn't the
    // first of the definition.
    if (!c.fits) parts.push_back("revision " + c.revision + " (no fit)");
    else if (c.revision != revisions.front()) parts.push_back("revision " + c.revision);
    if (parts.empty()) return "fault-free";
    std::string label;
    for (const std::string& part : parts) label += (label.empty() ? "" : ", ") + part;
    return label;
}

class Builder {
public:
    // Keeps a reference, so the definition must outlive the builder.
    explicit Builder(const MatrixDefinition& definition) : def_(definition) {}

    // The start of every cell: the chip and the first revision are set, the rest left at its
    // defaults. The definition needs at least one revision.
    Conditions base(int row) const {
        Conditions c;
        c.chip_row = row;
        c.revision = def_.revisions.front();
        return c;
    }
    std::string outside() const { return revision_outside(def_.pattern, def_.revisions.front()); }

    void add(const std::string& part, const Conditions& c) {
        // A fault placed past the chip's end has no window to fire in.
        if (counted(c.fault) && static_cast<std::uint32_t>(c.fault.window) * kWindowKb * 1024 >= model(c.chip_row).size)
            return;
        Cell cell;
        // The index is the cell's place in the list, and records are looked up by it. A skipped
        // fault uses up no number: on a 128 KB chip, window 1 starts at 65536 and is kept, while
        // window 2 starts at 131072, the chip's size, and is dropped.
        cell.index = cells_.size();
        cell.part = part;
        cell.row = c.chip_row;
        cell.column = column_label(c, def_.revisions);
        cell.port_cycle_ns = c.port_cycle_ns;
        cell.drives = matrix_drives(c, def_.pattern);
        cell.keys = "1\r";
        cell.chosen = 1;
        cell.conditions = c;
        cell.expected = expected_of(c);
        cells_.push_back(std::move(cell));
    }

    // Moves the cells out and leaves the builder empty, so it comes last.
    std::vector<Cell> take() { return std::move(cells_); }

private:
    const MatrixDefinition& def_;
    std::vector<Cell> cells_;
};

std::vector<int> all_rows() {
    std::vector<int> rows;
    for (std::size_t row = 0; row < sim::chip_catalogue().size(); ++row) rows.push_back(static_cast<int>(row));
    return rows;
}

// Two chips of each write method: page write, byte program erased sector by
// sector (one with sectors larger than an image window), and byte program
// erased whole.
std::vector<int> fault_rows() {
    return {row_of("W29C020CP"), row_of("W29C040"),   row_of("SST39SF020"),
            row_of("PM29F002T"), row_of("HY29F002T"), row_of("W49F002U")};
}

// One chip erased sector by sector and one written by page, enough to vary the PC around both ways
// of writing.
std::vector<int> pc_rows() { return {row_of("SST39SF020"), row_of("W29C020CP")}; }

// A list keeps the order in which it was typed, and the cell indexes follow it: "pc,chips" numbers
// the pc cells first.
std::vector<std::string> parts_of(const std::string& matrix) {
    if (matrix == "default") return kParts;
    if (matrix == "full") return {};
    return comma_list(matrix);
}

void add_part(Builder& builder, const std::string& part, const MatrixDefinition& def) {
    // Chips named in the definition replace each part's own choice of chips, here and in every
    // branch below.
    const bool named = !def.chips.empty();
    if (part == "chips") {
        // With two revisions a chip gets four cells if its real layout is known, otherwise three:
        // one for each revision, one outside the pattern and one with real sectors.
        for (int row : named ? def.chips : all_rows()) {
            for (const std::string& revision : def.revisions) {
                Conditions c = builder.base(row);
                c.revision = revision;
                builder.add(part, c);
            }
            Conditions outside = builder.base(row);
            outside.revision = builder.outside();
            // Set by hand, because expected_of and the label go by this flag and don't compare the
            // revision with the pattern.
            outside.fits = false;
            builder.add(part, outside);
            if (!model(row).real_sectors_kb.empty()) {
                Conditions real = builder.base(row);
                real.layout = Layout::Real;
                builder.add(part, real);
            }
        }
    } else if (part == "flash") {
        // Only the erased and random starts; the base conditions already cover the older image.
        for (int row : named ? def.chips : all_rows())
            for (FlashStart start : {FlashStart::Erased, FlashStart::Random}) {
                Conditions c = builder.base(row);
                c.flash = start;
                builder.add(part, c);
            }
    } else if (part == "faults") {
        for (int row : named ? def.chips : fault_rows()) {
            builder.add(part, builder.base(row));  // none: what the faults are measured against
            // Each fault is tried alone on base conditions, so a difference from the fault-free
            // cell comes from the fault. With that cell a chip gets at most 28, fewer if it is too
            // small for the later windows.
            for (const Fault& fault : fault_list()) {
                Conditions c = builder.base(row);
                c.fault = fault;
                builder.add(part, c);
            }
        }
    } else if (part == "pc") {
        for (int row : named ? def.chips : pc_rows()) {
            // Changes one thing at a time: three bus cycles, two DRQ types and the missing
            // neighbour make six cells a chip.
            for (std::uint64_t cycle : {50u, 100u, 5000u}) {
                Conditions c = builder.base(row);
                c.port_cycle_ns = cycle;
                builder.add(part, c);
            }
            for (sim::PacketDrq drq : {sim::PacketDrq::Interrupt, sim::PacketDrq::Accelerated}) {
                Conditions c = builder.base(row);
                c.drq = drq;
                builder.add(part, c);
            }
            Conditions alone = builder.base(row);
            alone.neighbour_disk = false;
            builder.add(part, alone);
        }
    }
}

// Every chip and layout with every fault (none included), bus cycle, packet
// DRQ type, neighbour, flash start and revision.
void add_full(Builder& builder, const MatrixDefinition& def) {
    // The empty fault comes first, so that each chip and layout also runs without one.
    std::vector<Fault> faults = {Fault{}};
    for (const Fault& fault : fault_list()) faults.push_back(fault);
    // The flag beside each revision says whether it fits; only the last one, made to fall outside
    // the pattern, does not.
    std::vector<std::pair<std::string, bool>> revisions;
    for (const std::string& revision : def.revisions) revisions.emplace_back(revision, true);
    revisions.emplace_back(builder.outside(), false);
    for (int row : def.chips.empty() ? all_rows() : def.chips) {
        std::vector<Layout> layouts = {Layout::Uniform};
        if (!model(row).real_sectors_kb.empty()) layouts.push_back(Layout::Real);
        for (Layout layout : layouts)
            for (const Fault& fault : faults) {
                // This fault replaces the sector list, so pairing it with the real layout would
                // repeat the uniform cell under another label.
                if (layout == Layout::Real && fault.row && fault.row->place != sim::FieldPlace::Faults) continue;  // its own layout
                // The loops below give 4 * 3 * 2 * 3 = 72 combinations for each fault and
                // revision. With two fitting revisions and the outside one that is 216 a fault, so
                // a chip that takes all 27 faults and the empty one has 6048 cells in one layout.
                for (std::uint64_t cycle : {50u, 100u, 1000u, 5000u})
                    for (sim::PacketDrq drq :
                         {sim::PacketDrq::Microprocessor, sim::PacketDrq::Interrupt, sim::PacketDrq::Accelerated})
                        for (bool neighbour : {true, false})
                            for (FlashStart start : {FlashStart::Older, FlashStart::Erased, FlashStart::Random})
                                for (const auto& [revision, fits] : revisions) {
                                    Conditions c = builder.base(row);
                                    c.layout = layout;
                                    c.fault = fault;
                                    c.port_cycle_ns = cycle;
                                    c.drq = drq;
                                    c.neighbour_disk = neighbour;
                                    c.flash = start;
                                    c.revision = revision;
                                    c.fits = fits;
                                    builder.add("full", c);
                                }
            }
    }
}

}  // namespace

std::vector<std::string> comma_list(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs while start is at most the length, so empty pieces are kept: "chips," gives "chips" and
    // an empty string, and an empty text gives one empty string. The caller can then reject them
    // instead of missing them.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return parts;
}

std::vector<std::string> demo_revisions() {
    std::vector<std::string> revisions;
    // Keeps the machine's drive order, which matters because the first revision becomes the base
    // of every cell. Duplicates stay.
    for (const sim::DriveConfig& drive : sim::demo_machine().drives)
        if (drive.type == sim::DriveType::Cdrw) revisions.push_back(drive.revision);
    return revisions;
}

bool valid_matrix_name(const std::string& name, std::string& error) {
    // These two stand only as the whole name; inside a list they are checked like any other part.
    // The error text is written only on failure.
    if (name == "default" || name == "full") return true;
    std::set<std::string> seen;
    for (const std::string& part : comma_list(name)) {
        if (std::find(kParts.begin(), kParts.end(), part) == kParts.end()) {
            error = "\"" + part + "\" is not a part of the matrix (default, full, or parts of chips, flash, faults, pc)";
            return false;
        }
        // A repeated part would build all its cells a second time under new indexes.
        if (!seen.insert(part).second) {
            error = "\"" + part + "\" is given twice";
            return false;
        }
    }
    return true;
}

nlohmann::json definition_json(const MatrixDefinition& definition) {
    nlohmann::json chips = nlohmann::json::array();
    // Chips are written by name rather than by row number, so a stored definition still finds them
    // if the table is reordered. An empty list means that none were named.
    for (int row : definition.chips) chips.push_back(model(row).name);
    nlohmann::json out = {{"matrix", definition.random ? "random" : definition.matrix},
                          {"chips", chips},
                          {"revisions", definition.revisions},
                          {"revision_pattern", definition.pattern}};
    // The count and seed appear only for a random campaign, and definition_from_json asks for them
    // only when the matrix is "random".
    if (definition.random) {
        out["random"] = definition.random;
        out["seed"] = definition.seed;
    }
    return out;
}

bool definition_from_json(const nlohmann::json& json, MatrixDefinition& definition, std::string& error) {
    try {
        // Everything is read into a local copy that is moved out after the last check, so a
        // failure at any point leaves the caller's definition as it was.
        MatrixDefinition read;
        const std::string matrix = json.at("matrix").get<std::string>();
        if (matrix == "random") {
            read.random = json.at("random").get<std::size_t>();
            read.seed = json.at("seed").get<std::uint64_t>();
            // A count of 0 is how a definition says that it is not random, so accepting it would
            // quietly select a named matrix.
            if (read.random == 0) {
                error = "\"random\": 0 cells";
                return false;
            }
        } else if (!valid_matrix_name(matrix, error)) {
            error = "\"matrix\": " + error;
            return false;
        } else {
            read.matrix = matrix;
        }
        for (const auto& chip : json.at("chips")) {
            const int row = sim::find_chip(chip.get<std::string>());
            if (row < 0) {
                error = "\"chips\": \"" + chip.get<std::string>() + "\" is not in the chip table";
                return false;
            }
            read.chips.push_back(row);
        }
        read.revisions = json.at("revisions").get<std::vector<std::string>>();
        // The builder takes the first revision as its base, so an empty list can't be used.
        if (read.revisions.empty()) {
            error = "\"revisions\": none";
            return false;
        }
        for (const std::string& revision : read.revisions)
            if (revision.size() > 4) {
                error = "\"revisions\": \"" + revision + "\" is longer than 4 characters";
                return false;
            }
        read.pattern = json.at("revision_pattern").get<std::string>();
        if (read.pattern.size() != 4) {
            error = "\"revision_pattern\": \"" + read.pattern + "\" is not a pattern of 4 characters";
            return false;
        }
        definition = std::move(read);
        return true;
    } catch (const nlohmann::json::exception& e) {
        // A missing key or a value of the wrong type ends up here, and the library's own message
        // becomes the error.
        error = e.what();
        return false;
    }
}

std::vector<Cell> build_cells(const MatrixDefinition& definition) {
    // A random count other than 0 takes precedence over the matrix name.
    if (definition.random) return random_cells(definition);
    Builder builder(definition);
    if (definition.matrix == "full") add_full(builder, definition);
    else
        for (const std::string& part : parts_of(definition.matrix)) add_part(builder, part, definition);
    return builder.take();
}

std::vector<int> required_rows(const MatrixDefinition& definition, const std::vector<Cell>& cells) {
    if (definition.random) return {};  // random PCs: no row is sure to hold a fault-free fitting drive
    // Chips asked for by name are all required, including any smaller than the image.
    if (!definition.chips.empty()) return definition.chips;
    std::set<int> rows;
    // A row below 0 must be ruled out before model() uses it as an index. The set leaves each
    // remaining chip once, in ascending order.
    for (const Cell& cell : cells)
        if (cell.row >= 0 && model(cell.row).size >= kImageBytes) rows.insert(cell.row);
    return std::vector<int>(rows.begin(), rows.end());
}

// A random PC on which the first answer chooses a fault-free CD-RW drive
// that fits: the first drive listed.
bool upgrades_first_drive(const Cell& cell, const std::string& pattern) {
    // Only the start of the keys is tested; more keys may follow the first answer.
    if (cell.keys.rfind("1\r", 0) != 0) return false;
    for (const DriveSpec& spec : cell.drives) {
        const sim::DriveConfig& d = spec.config;
        // Disks are passed over as not listed. The first other drive then decides the result, even
        // if a later one would upgrade.
        if (d.type == sim::DriveType::Disk) continue;
        bool upgrades = d.type == sim::DriveType::Cdrw && d.irq_wired && revision_fits(pattern, d.revision) &&
                        model(d.chip).size >= kImageBytes;
        for (const FaultRule& rule : fault_rules()) {
            const sim::FieldRow& row = fault_row(rule.key);
            // A fault that is set rules the drive out unless its rule says that it upgrades
            // anyway. A field without a value counts as not set.
            if (row.place == sim::FieldPlace::Faults && !rule.upgrades_anyway && sim::field_value(row, d).value_or(0))
                upgrades = false;
        }
        return upgrades;
    }
    return false;
}

std::size_t timeline_cell(const std::vector<Cell>& cells, const std::string& pattern) {
    // One whose chip is erased, so that every phase shows.
    for (bool erased : {true, false})
        for (const Cell& cell : cells) {
            // A matrix cell carries its conditions and is judged by its label; a random one has
            // none, so its drives are examined.
            const bool fault_free = cell.conditions ? cell.conditions->fits && cell.column == "fault-free"
                                                    : upgrades_first_drive(cell, pattern);
            // The first pass skips chips written by page, and the second takes any fault-free
            // cell. A cell without a chip row is accepted in either pass.
            if (fault_free && (!erased || cell.row < 0 || !model(cell.row).page_write)) return cell.index;
        }
    // With no fault-free cell at all, the timeline shows the first cell.
    return 0;
}

}  // namespace app::qualify

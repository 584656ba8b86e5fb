// The matrix: the default one holds every chip row, every fault a machine
// file can give at its edges and in each image window, and each PC
// condition; shards slice it into disjoint parts that cover it; a random
// PC depends on the seed and its own index alone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/qualify/matrix.h"
#include "app/qualify/results_file.h"
#include "sim/chip_catalogue.h"
#include "sim/machine_fields.h"
#include "tests/qualify/demo_definition.h"

namespace {

using namespace app::qualify;

TEST(Matrix, DefaultHoldsEveryChipFaultAndCondition) {
    const std::vector<Cell> cells = build_cells(demo_definition("default"));
    std::set<int> rows;
    std::set<std::pair<std::string, int>> windows;  // counted faults: the windows they land in
    std::set<std::pair<std::string, int>> counts;
    std::set<std::string> kinds;
    std::set<std::uint64_t> cycles;
    std::set<sim::PacketDrq> drqs;
    std::set<bool> neighbours;
    std::set<FlashStart> starts;
    std::set<std::string> revisions;
    for (const Cell& cell : cells) {
        ASSERT_TRUE(cell.conditions);
        const Conditions& c = *cell.conditions;
        rows.insert(c.chip_row);
        const std::string kind(fault_name(c.fault));
        kinds.insert(kind);
        if (counted(c.fault)) {
            windows.insert({kind, c.fault.window});
            counts.insert({kind, c.fault.count});
        }
        cycles.insert(c.port_cycle_ns);
        drqs.insert(c.drq);
        neighbours.insert(c.neighbour_disk);
        starts.insert(c.flash);
        revisions.insert(c.revision);
    }
    EXPECT_EQ(rows.size(), sim::chip_catalogue().size());
    // None, and every fault of the field table: each counted one in each
    // image window.
    std::set<std::string> faults = {"none"};
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if ((row.place != sim::FieldPlace::Faults && !row.also_in_faults) || row.places_faults) continue;
        faults.insert(std::string(row.key));
        if (!row.chip_fault) continue;
        for (int window = 0; window < 4; ++window)
            EXPECT_TRUE(windows.count({std::string(row.key), window})) << row.key << window;
    }
    EXPECT_EQ(kinds, faults);
    // The retry edges: the last count still retried and the first that is not.
    for (auto edge : {std::pair<std::string, int>{"erase_fail", 120}, {"erase_fail", 121}, {"bad_write", 10},
                      {"bad_write", 11}, {"stuck_busy", 10}, {"stuck_busy", 11}, {"flaky_read", 10},
                      {"flaky_read", 11}})
        EXPECT_TRUE(counts.count(edge)) << edge.first << " " << edge.second;
    EXPECT_EQ(cycles, (std::set<std::uint64_t>{50, 100, 1000, 5000}));
    EXPECT_EQ(drqs.size(), 3u);
    EXPECT_EQ(neighbours.size(), 2u);
    EXPECT_EQ(starts.size(), 3u);
    EXPECT_EQ(revisions, (std::set<std::string>{"Y.1W", "y.2w", "Y.1X"}));
}

TEST(Matrix, CellsAreTheSameWhateverTheyAreBuiltWith) {
    // A cell of the default matrix is the cell of its part alone, as the
    // parts are cells of the full cross: the same PCs whatever the matrix.
    auto keyed = [](const std::vector<Cell>& cells) {
        std::set<std::string> keys;
        for (const Cell& cell : cells) keys.insert(nlohmann::json(conditions_json(cell)).dump());
        return keys;
    };
    const std::set<std::string> all = keyed(build_cells(demo_definition("default")));
    std::set<std::string> parts;
    for (const std::string& part : kParts)
        for (const std::string& key : keyed(build_cells(demo_definition(part)))) parts.insert(key);
    EXPECT_EQ(parts, all);
}

TEST(Matrix, TheFullCrossHoldsEveryCellOfTheParts) {
    // On a chip with a real sector layout, whose layouts both take every fault
    // but the mismatched layout (none included).
    int row = -1;
    for (std::size_t i = 0; i < sim::chip_catalogue().size() && row < 0; ++i)
        if (!sim::chip_catalogue()[i].real_sectors_kb.empty()) row = static_cast<int>(i);
    ASSERT_GE(row, 0);
    auto keyed = [row](const std::string& matrix) {
        MatrixDefinition named = demo_definition(matrix);
        named.chips = {row};
        std::set<std::string> keys;
        for (const Cell& cell : build_cells(named)) keys.insert(nlohmann::json(conditions_json(cell)).dump());
        return keys;
    };
    const std::set<std::string> full = keyed("full");
    const std::set<std::string> parts = keyed("default");
    ASSERT_FALSE(parts.empty());
    for (const std::string& key : parts) EXPECT_TRUE(full.count(key)) << key;
}

TEST(Matrix, ShardsCoverEveryCellOnce) {
    const std::size_t size = build_cells(demo_definition("default")).size();
    for (std::size_t shards : {1u, 2u, 3u, 4u, 7u}) {
        std::vector<int> seen(size, 0);
        for (std::size_t shard = 1; shard <= shards; ++shard)
            for (std::size_t index = 0; index < size; ++index) seen[index] += in_shard(index, shard, shards);
        EXPECT_EQ(std::set<int>(seen.begin(), seen.end()), std::set<int>{1}) << shards << " shards";
    }
}

TEST(Matrix, ARandomPcIsDrawnFromTheSeedAndItsIndexAlone) {
    MatrixDefinition small = demo_definition("default");
    small.random = 10;
    small.seed = 5;
    MatrixDefinition large = small;
    large.random = 200;
    MatrixDefinition reseeded = small;
    reseeded.seed = 6;
    const std::vector<Cell> a = build_cells(small), b = build_cells(large), c = build_cells(reseeded);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(conditions_json(a[i]), conditions_json(b[i]));
        EXPECT_EQ(a[i].keys, b[i].keys);
        differ += conditions_json(a[i]) != conditions_json(c[i]);
    }
    EXPECT_GT(differ, 5u);
}

TEST(Matrix, FaultsPlacedPastTheChipAreLeftOut) {
    MatrixDefinition named = demo_definition("faults");
    named.chips = {sim::find_chip("MX29F512T")};
    for (const Cell& cell : build_cells(named))
        EXPECT_EQ(cell.conditions->fault.window, 0) << cell.column;  // one 64 KB window only
}

}  // namespace

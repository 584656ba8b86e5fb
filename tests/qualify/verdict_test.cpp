// The verdicts from the cells' records: a row qualifies when its cells pass
// and its fault-free cells that fit upgrade, is refused honestly when they
// end with the program's error before anything is erased, and fails
// otherwise; the release qualifies when no cell fails and every required
// row qualifies, and never when its pattern fits none of the family's
// revisions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/qualify/matrix.h"
#include "app/qualify/record.h"
#include "app/qualify/verdict.h"
#include "sim/chip_catalogue.h"
#include "tests/qualify/demo_definition.h"

namespace {

using namespace app::qualify;
using nlohmann::json;

// Builds a small demo matrix whose records all describe a good run, so a test breaks only what it
// is about and then asks for the verdict. Records are looked up by `cell.index`, which works only
// while they are pushed in the order of the cells and none is left out.
struct Matrix {
    MatrixDefinition definition;
    std::vector<Cell> cells;
    std::vector<json> records;

    explicit Matrix(std::vector<int> chips, std::vector<int> named = {}) {
        definition = demo_definition("chips,faults", named);
        MatrixDefinition built = definition;
        // Only the copy gets the chips under test. `definition` keeps its own chip list, and the
        // verdict is judged against that one together with `named`, so a row can have cells
        // without being required.
        built.chips = chips;
        cells = build_cells(built);
        // Every cell as an honest run would end it: the fault-free ones upgraded.
        for (const Cell& cell : cells) {
            // Starts from the record of a lost cell to get its full shape, then clears the
            // failures and overwrites the outcome, so no trace of the loss counts against the
            // cell.
            json record = lost_record(cell, "");
            record["failed"] = json::array();
            record["outcome"] = cell.conditions->fits ? "upgraded" : "refused";
            record["chosen"] = {{"flash_changed", cell.conditions->fits}, {"erased_or_programmed", cell.conditions->fits}};
            records.push_back(record);
        }
    }
    // Hands out a reference into `records`, so a change made through it is seen by the next
    // `verdict()`. A misspelt column throws instead of leaving the test to pass on unchanged
    // records.
    json& record(int row, const std::string& column) {
        for (const Cell& cell : cells)
            if (cell.row == row && cell.column == column) return records[cell.index];
        throw std::runtime_error("no cell " + column);
    }
    // Every fault-free cell that fits of `row` ends like this.
    void fault_free_end(int row, const std::string& outcome, bool erased) {
        for (const Cell& cell : cells)
            if (cell.row == row && cell.conditions->fits && !cell.conditions->fault.row) {
                // `failed` stays empty here, so the row is judged by its outcome and its erase
                // flags alone, not by a failed cell.
                records[cell.index]["outcome"] = outcome;
                records[cell.index]["message"] = "flash size is smaller then the selected address!";
                records[cell.index]["chosen"] = {{"flash_changed", erased}, {"erased_or_programmed", erased}};
            }
    }
    // Judges afresh on each call, so changes to the records or the definition must come before it.
    Verdict verdict() const { return judge_release(definition, cells, records); }
};

// The chip's number in the catalogue serves both as an entry of `chips` and as the row number of
// its cells.
const int kSst = sim::find_chip("SST39SF020");
const int kSmall = sim::find_chip("MX29F512T");

// The result points into `verdict`, so the caller must keep that object alive; passing a temporary
// would leave the reference dangling.
const RowVerdict& row_of(const Verdict& verdict, int row) {
    for (const RowVerdict& r : verdict.rows)
        if (r.row == row) return r;
    throw std::runtime_error("no row");
}

TEST(Verdict, RowsAndTheRelease) {
    struct Case {
        const char* name;
        std::vector<int> chips;
        std::vector<int> named;
        std::function<void(Matrix&)> change;
        RowKind sst;
        RowKind small;
        bool qualified;
        // `failing` counts cells with a failed property, `holding` the cells that keep a required
        // row from qualifying. A row refused in its three fault-free cells gives 0 and 3.
        std::size_t failing;
        std::size_t holding;
    };
    // Differs from the `small_chip_erased_first` case only in the erased flag: the same error is
    // an honest refusal with false and a failed row with true.
    auto honest_small = [](Matrix& m) { m.fault_free_end(kSmall, "error", false); };
    const Case cases[] = {
        {"all_upgrade", {kSst}, {}, [](Matrix&) {}, RowKind::Qualified, RowKind::Failed, true, 0, 0},
        {"a_cell_fails", {kSst}, {},
         [](Matrix& m) { m.record(kSst, "bad_write 11")["failed"].push_back({{"property", "x"}, {"detail", "y"}}); },
         RowKind::Failed, RowKind::Failed, false, 1, 0},
        {"small_chip_refused_honestly_not_required", {kSst, kSmall}, {}, honest_small, RowKind::Qualified,
         RowKind::RefusedHonestly, true, 0, 0},
        {"small_chip_refused_honestly_but_named", {kSst, kSmall}, {kSst, kSmall}, honest_small, RowKind::Qualified,
         RowKind::RefusedHonestly, false, 0, 3},
        {"small_chip_erased_first", {kSst, kSmall}, {kSst, kSmall},
         [](Matrix& m) { m.fault_free_end(kSmall, "error", true); }, RowKind::Qualified, RowKind::Failed, false, 0, 3},
        {"fault_free_refused", {kSst}, {}, [](Matrix& m) { m.fault_free_end(kSst, "refused", false); },
         RowKind::Failed, RowKind::Failed, false, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m(c.chips, c.named);
        c.change(m);
        const Verdict verdict = m.verdict();
        EXPECT_EQ(row_of(verdict, kSst).kind, c.sst);
        // With one chip there is no second row to look up, so the `small` value of those cases is
        // only a filler and is not compared.
        if (c.chips.size() > 1) {
            EXPECT_EQ(row_of(verdict, kSmall).kind, c.small);
        }
        EXPECT_EQ(verdict.qualified, c.qualified);
        EXPECT_EQ(verdict.failing.size(), c.failing);
        EXPECT_EQ(verdict.holding.size(), c.holding);
        // Reasons must be given exactly when the release does not qualify: none on success, at
        // least one otherwise.
        EXPECT_EQ(verdict.reasons.empty(), c.qualified);
    }
}

TEST(Verdict, APatternThatFitsNoneOfTheFamilysRevisionsNeverQualifies) {
    Matrix m({kSst});
    // Changed after the cells and records are built, so every cell still ends well and the pattern
    // alone can stop the release.
    m.definition.pattern = "Q.*Z";
    const Verdict verdict = m.verdict();
    EXPECT_FALSE(verdict.qualified);
    EXPECT_EQ(verdict.reasons,
              std::vector<std::string>{
                  "the release's revision pattern Q.*Z fits none of the revisions the drive family carries (Y.1W, y.2w)"});
}

}  // namespace

/*
 * Judges a release from the records of its cells. judge_release tallies the cells by chip row in
 * one pass, gives each row its kind from the tallies, then gathers the cells that hold required
 * rows back and adds the required rows that no cell ran. What speaks against the release is
 * collected as reasons, and it qualifies when there are none. needs_reproducer and verdict_json
 * work from the finished verdict.
 */
#include "app/qualify/verdict.h"

#include <algorithm>
#include <map>

#include "app/qualify/record.h"
#include "sim/chip_catalogue.h"

namespace app::qualify {

namespace {

std::string chip_name(int row) {
    return row >= 0 ? sim::chip_catalogue()[static_cast<std::size_t>(row)].name : "PCs without a CD-RW drive";
}

// The cells a row is judged by: conditions are known, the image fits and no fault is set. The
// conditions are tested first because the other two are read through them.
bool reference(const Cell& cell) {
    return cell.conditions && cell.conditions->fits && !cell.conditions->fault.row;
}

bool refused_before_erasing(const nlohmann::json& record) {
    // May be something other than an object, so that is tested before its fields are read. Both
    // flags must be false: a chip erased and written again with the same bytes would show no
    // change, yet it was touched.
    const nlohmann::json& chosen = record["chosen"];
    return record["outcome"] == "error" && chosen.is_object() && !chosen["flash_changed"].get<bool>() &&
           !chosen["erased_or_programmed"].get<bool>();
}

}  // namespace

const char* row_kind_name(RowKind kind) {
    switch (kind) {
    case RowKind::Qualified: return "qualified";
    case RowKind::RefusedHonestly: return "refused honestly";
    case RowKind::Failed: return "failed";
    }
    return "";
}

Verdict judge_release(const MatrixDefinition& definition, const std::vector<Cell>& cells,
                      const std::vector<nlohmann::json>& records) {
    Verdict verdict;
    const std::vector<int> required = required_rows(definition, cells);
    // A row comes into being with its first cell, so a row missing here had no cell run.
    std::map<int, RowVerdict> rows;
    std::map<int, std::map<std::string, std::size_t>> endings;  // of the reference cells, by outcome
    std::map<int, std::size_t> references, upgraded, refused;
    std::map<int, std::string> refusal;  // the program's message of an honest refusal
    for (const Cell& cell : cells) {
        const nlohmann::json& record = records[cell.index];
        RowVerdict& row = rows[cell.row];
        row.row = cell.row;
        ++row.cells;
        if (record_failed(record)) {
            ++row.failing;
            verdict.failing.push_back(cell.index);
        }
        if (!reference(cell)) continue;
        // Failing cells are counted here too. That doesn't sway the kind, since a row with a
        // failure is settled before these counts are compared.
        ++references[cell.row];
        const std::string outcome = record["outcome"].get<std::string>();
        ++endings[cell.row][outcome];
        if (outcome == "upgraded") ++upgraded[cell.row];
        if (refused_before_erasing(record)) {
            ++refused[cell.row];
            // The last message stands for the row if its cells refused with different ones.
            if (record["message"].is_string()) refusal[cell.row] = record["message"].get<std::string>();
        }
    }
    for (auto& [key, row] : rows) {
        row.required = std::find(required.begin(), required.end(), key) != required.end();
        // The order of these tests matters: one failing cell fails the row, whatever the others
        // did. In a random campaign a row without failures qualifies at once, with no demand for
        // fault-free cells.
        if (row.failing) {
            row.kind = RowKind::Failed;
            row.why = std::to_string(row.failing) + " of its " + std::to_string(row.cells) + " cells failed";
        } else if (definition.random) {
            row.kind = RowKind::Qualified;
        } else if (!references[key]) {
            // Must be ruled out before the comparisons below: with no such cells, 0 upgraded would
            // equal 0 run and the row would qualify untested.
            row.kind = RowKind::Failed;
            row.why = "no fault-free cell that fits was run";
        } else if (upgraded[key] == references[key]) {
            row.kind = RowKind::Qualified;
        } else if (refused[key] == references[key]) {
            row.kind = RowKind::RefusedHonestly;
            row.why = "the program ends with \"" + refusal[key] + "\" before erasing";
        } else {
            row.kind = RowKind::Failed;
            // Reached when the endings are mixed or of another kind. Three upgrades and two errors
            // give "ended error (2), upgraded (3)", in the alphabetical order of the map.
            row.why = "its fault-free cells that fit ended";
            const char* sep = " ";
            for (const auto& [outcome, count] : endings[key]) {
                row.why += sep + outcome + " (" + std::to_string(count) + ")";
                sep = ", ";
            }
        }
        verdict.rows.push_back(row);
    }
    for (const Cell& cell : cells)
        if (reference(cell) && std::find(required.begin(), required.end(), cell.row) != required.end() &&
            records[cell.index]["outcome"] != "upgraded" && !record_failed(records[cell.index]))
            verdict.holding.push_back(cell.index);
    for (int row : required)
        if (!rows.count(row)) {
            // Keeps the default kind, Failed, with no cells, so that a required row nobody ran
            // counts against the release instead of going unnoticed.
            RowVerdict missing;
            missing.row = row;
            missing.required = true;
            missing.why = "no cell of it was run";
            verdict.rows.push_back(missing);
        }
    // The missing rows were added at the end; sorting puts them back in their place.
    std::sort(verdict.rows.begin(), verdict.rows.end(), [](const RowVerdict& a, const RowVerdict& b) { return a.row < b.row; });

    if (!verdict.failing.empty())
        verdict.reasons.push_back(std::to_string(verdict.failing.size()) + " of " + std::to_string(cells.size()) +
                                  (cells.size() == 1 ? " cell" : " cells") + " failed a property");
    for (const RowVerdict& row : verdict.rows)
        if (row.required && row.kind != RowKind::Qualified)
            verdict.reasons.push_back(chip_name(row.row) + ", which the drive family carries, is " + row_kind_name(row.kind) +
                                      (row.why.empty() ? "" : ": " + row.why));
    if (!definition.random) {
        // With an empty list of revisions nothing fits either, and the reason is given with an
        // empty list.
        const bool any_fits = std::any_of(definition.revisions.begin(), definition.revisions.end(),
                                          [&](const std::string& r) { return revision_fits(definition.pattern, r); });
        if (!any_fits) {
            std::string list;
            for (const std::string& r : definition.revisions) list += (list.empty() ? "" : ", ") + r;
            verdict.reasons.push_back("the release's revision pattern " + definition.pattern +
                                      " fits none of the revisions the drive family carries (" + list + ")");
        }
    }
    // Must stay last: a reason added after this would not count.
    verdict.qualified = verdict.reasons.empty();
    return verdict;
}

bool needs_reproducer(const Verdict* verdict, const nlohmann::json& record, std::size_t index) {
    // A shard has no verdict, so there a failed property alone decides.
    return record_failed(record) ||
           (verdict && std::find(verdict->holding.begin(), verdict->holding.end(), index) != verdict->holding.end());
}

nlohmann::json verdict_json(const Verdict& verdict) {
    // Made an array from the start, so a verdict without rows gives an empty list and not null.
    // Within a row, null stands for the chip of the PCs without a CD-RW drive and for a reason
    // that is empty.
    nlohmann::json rows = nlohmann::json::array();
    for (const RowVerdict& row : verdict.rows)
        rows.push_back({{"row", row.row},
                        {"chip", row.row >= 0 ? nlohmann::json(chip_name(row.row)) : nlohmann::json()},
                        {"verdict", row_kind_name(row.kind)},
                        {"required", row.required},
                        {"cells", row.cells},
                        {"failing", row.failing},
                        {"why", row.why.empty() ? nlohmann::json() : nlohmann::json(row.why)}});
    return {{"qualified", verdict.qualified},
            {"rows", std::move(rows)},
            {"failing_cells", verdict.failing},
            {"holding_cells", verdict.holding},
            {"reasons", verdict.reasons}};
}

}  // namespace app::qualify

// The verdicts: one per chip row (qualified, refused honestly, failed) and
// the release's. A row qualifies when all its cells pass and its fault-free
// cells that fit upgrade; it is refused honestly when all its cells pass and
// those cells end with the program's own error before anything is erased.
// The release qualifies when no cell fails and every required row qualifies.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qualify/cell.h"
#include "app/qualify/matrix.h"

namespace app::qualify {

enum class RowKind { Qualified, RefusedHonestly, Failed };

struct RowVerdict {
    int row = -1;  // -1: PCs without a CD-RW drive
    RowKind kind = RowKind::Failed;
    bool required = false;
    std::size_t cells = 0;
    std::size_t failing = 0;
    std::string why;  // refused honestly or failed: what the cells show
};

struct Verdict {
    bool qualified = false;
    std::vector<RowVerdict> rows;          // in chip-table order
    std::vector<std::size_t> failing;      // indices of the cells that failed a property
    // Fault-free cells that fit, of required rows, that did not upgrade:
    // the cells that keep those rows from qualifying.
    std::vector<std::size_t> holding;
    std::vector<std::string> reasons;      // why not qualified, one line each
};

// `records` are the cells' records, by index.
Verdict judge_release(const MatrixDefinition& definition, const std::vector<Cell>& cells,
                      const std::vector<nlohmann::json>& records);

// Whether the cell at `index` has its reproducer written: it failed a
// property, or it keeps a required row from qualifying (`verdict` null for a
// shard, which has none).
bool needs_reproducer(const Verdict* verdict, const nlohmann::json& record, std::size_t index);

const char* row_kind_name(RowKind kind);
nlohmann::json verdict_json(const Verdict& verdict);

}  // namespace app::qualify

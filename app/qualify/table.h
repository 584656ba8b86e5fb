// What a qualification prints on the terminal: a table with the chips down
// and the conditions across, a mark per cell and the row's verdict, the key
// to the columns, the failing cells with the commands that rerun them, and
// the release's verdict.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qualify/cell.h"
#include "app/qualify/matrix.h"
#include "app/qualify/reproducer.h"
#include "app/qualify/verdict.h"

namespace app::qualify {

struct TableInputs {
    const MatrixDefinition& definition;
    const std::vector<Cell>& cells;            // those run (a shard's, or all)
    const std::vector<nlohmann::json>& records;  // by cell index
    const Verdict* verdict = nullptr;          // null for a shard
    std::string release;                       // the image qualified, for the title
    std::string shard;                         // "2/4" for a shard; empty otherwise
    Rerun rerun;                               // for the failing cells' commands
    std::string results;                       // the results folder, absolute; empty: none written
};

std::string table_text(const TableInputs& in);

// A chip row's name in the table and the picture; -1 is the row of the PCs
// without a CD-RW drive.
std::string row_name(int row);

// The mark of a cell in the table (and the picture's class): '+' upgraded,
// 'r' refused for its revision, 'e' the program's own error, '-' no verdict,
// 'X' a property failed.
char cell_mark(const nlohmann::json& record);

// The table's columns: each part's conditions, in the order they first come.
struct Column {
    std::string part;
    std::string label;
};
std::vector<Column> columns_of(const std::vector<Cell>& cells);
std::size_t column_of(const std::vector<Column>& columns, const Cell& cell);

}  // namespace app::qualify

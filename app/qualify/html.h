// The picture of a qualification (--html): one self-contained HTML file,
// inline SVG and script, nothing fetched. The matrix as a coloured grid
// (chips down, conditions across); hovering over a cell shows its outcome,
// clicking it its final screen, its summary and the command that reruns it;
// beside the grid, one cell's upgrade on a timeline of virtual time.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qualify/cell.h"
#include "app/qualify/matrix.h"
#include "app/qualify/reproducer.h"
#include "app/qualify/verdict.h"

namespace app::qualify {

struct PictureInputs {
    const MatrixDefinition& definition;
    const std::vector<Cell>& cells;
    const std::vector<nlohmann::json>& records;  // by cell index
    const Verdict& verdict;
    const nlohmann::json& release;  // as the report names it
    std::size_t timeline_cell = 0;
    bool reproducers = false;  // the failing cells' files were written beside the results
};

std::string picture_html(const PictureInputs& in);

}  // namespace app::qualify

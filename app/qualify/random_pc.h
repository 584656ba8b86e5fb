// The random campaign: PCs drawn at random (drives, chips, layouts, faults,
// bus speeds, keys), each from the campaign's seed and its own index alone,
// so that any shard draws the same PC for the same cell.
#pragma once

#include <vector>

#include "app/qualify/cell.h"
#include "app/qualify/matrix.h"

namespace app::qualify {

std::vector<Cell> random_cells(const MatrixDefinition& definition);

}  // namespace app::qualify

// The matrix definition a qualification makes without --revisions: the demo
// PC's revisions and the pattern of the image in use.
#pragma once

#include <string>
#include <vector>

#include "app/image_in_use.h"
#include "app/qualify/matrix.h"

inline app::qualify::MatrixDefinition demo_definition(const std::string& matrix, std::vector<int> chips = {}) {
    app::qualify::MatrixDefinition definition;
    definition.matrix = matrix;
    definition.chips = std::move(chips);
    definition.revisions = app::qualify::demo_revisions();
    definition.pattern = app::image_in_use().revision_pattern;
    return definition;
}

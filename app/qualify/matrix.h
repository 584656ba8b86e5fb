// The matrix of simulated PCs a release is qualified on: its definition
// (what a run and its shards and their merge agree on) and its cells, in a
// stable order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qualify/cell.h"

namespace app::qualify {

// The parts of the default matrix: every chip fault-free with each revision
// and one outside the pattern; every chip from an erased and a random flash;
// every fault at its edges and in each image window on two chips of each
// write method; each bus cycle, packet DRQ type and an empty neighbour place
// on a byte-program and a page-write chip.
inline const std::vector<std::string> kParts = {"chips", "flash", "faults", "pc"};

struct MatrixDefinition {
    std::string matrix = "default";       // "default", "full" or parts joined by commas
    std::vector<int> chips;               // the rows --chips names; empty: none named
    std::vector<std::string> revisions;   // the revisions the drive family carries
    std::string pattern;                  // the release's revision pattern, as the program shows it
    std::size_t random = 0;               // a random campaign of this many PCs; 0: the matrix
    std::uint64_t seed = 1;               // of the random campaign
};

// The built-in demo PC's CD-RW drives' revisions: the default --revisions.
std::vector<std::string> demo_revisions();

nlohmann::json definition_json(const MatrixDefinition& definition);
// False with `error` for a definition no run of this build makes.
bool definition_from_json(const nlohmann::json& json, MatrixDefinition& definition, std::string& error);

// The items of a comma-separated list (--matrix, --chips, --revisions), empty
// ones kept.
std::vector<std::string> comma_list(const std::string& text);

// "default", "full" or parts; false with `error` naming the unknown part.
bool valid_matrix_name(const std::string& name, std::string& error);

std::vector<Cell> build_cells(const MatrixDefinition& definition);

// The chip rows that must qualify: those --chips names, or else every row of
// the cells whose chip can hold the image.
std::vector<int> required_rows(const MatrixDefinition& definition, const std::vector<Cell>& cells);

// The cell whose upgrade the picture draws on a timeline: the first
// fault-free one that fits `pattern`, on a chip that is erased where there
// is one (of a random campaign, the first PC whose first answer chooses
// such a drive).
std::size_t timeline_cell(const std::vector<Cell>& cells, const std::string& pattern);

}  // namespace app::qualify

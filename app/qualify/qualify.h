// `cdrwupd --qualify`: a release run through a matrix of simulated PCs (or a
// random campaign), cell by cell in worker processes, a verdict per cell and
// per chip row, and one for the release; `cdrwupd --merge` makes the same
// of shards' results.
//
// Exit status: 0 qualified (for a shard: none of its cells failed), 1 not
// qualified (a shard: a cell failed), 2 a problem of the host (an option,
// the release file, an output, results that do not merge).
#pragma once

#include <string>
#include <vector>

namespace app::qualify {

constexpr int kQualified = 0;
constexpr int kNotQualified = 1;

// The host's arguments ask for a qualification or a merge (and not --help
// or --version, which stand alone).
bool wants_qualify(const std::vector<std::string>& args);
// `args` without the host's own name.
int qualify_main(const std::vector<std::string>& args);

}  // namespace app::qualify

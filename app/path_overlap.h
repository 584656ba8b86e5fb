// Outputs that would land on each other or on an input of the run, found by
// what the paths are rather than how they are spelled: the same device and
// inode for paths that exist, the same canonical folder and name for ones
// that do not yet.
#pragma once

#include <string>
#include <vector>

namespace app {

struct NamedPath {
    std::string label;  // how messages name it: "--report", "the flash file of position 1 in --machine"
    std::string path;
};

// One line (without the "cdrwupd: ") for the first overlap, or empty. Two
// outputs that are both a character device (/dev/null) do not overlap.
std::string path_overlap(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs);

}  // namespace app

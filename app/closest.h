// "Did you mean": the valid names nearest to one that was mistyped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

// The candidates within a few edits of `typed` (letter case ignored),
// nearest first, at most `most` of them; empty when none is near.
std::vector<std::string> closest_names(std::string_view typed, const std::vector<std::string>& candidates,
                                       std::size_t most = 1);

// " (did you mean X?)", " (did you mean X or Y?)", or "" when nothing is near.
std::string did_you_mean(std::string_view typed, const std::vector<std::string>& candidates, std::size_t most = 1);

}  // namespace app

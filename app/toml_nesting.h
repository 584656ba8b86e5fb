// How deep a TOML text nests, found before the parser sees it: the parser
// recurses for each level (a dotted key part, a table in a table, an array),
// and a text of a few dozen KB can nest deeper than the stack goes.
#pragma once

#include <cstddef>
#include <string_view>

namespace app {

// The line (from 1) where `text` first nests more than `most` levels deep,
// or 0 when it never does. A table header's parts, each part of a dotted
// key and each array or inline table count one level. Strings and comments
// are skipped; text the parser would refuse may be counted loosely, never
// less deep than it would go.
std::size_t line_nesting_past(std::string_view text, std::size_t most);

}  // namespace app

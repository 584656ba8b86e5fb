// The host's lines on standard error: "cdrwupd: " and one line of text, in
// which a value the user gave is cut to a readable length (an option's value
// may be megabytes long).
#pragma once

#include <string>
#include <string_view>

namespace app {

// Longest quoted value or word shown whole; a longer one keeps this many
// bytes, then "…" and its length in bytes.
constexpr std::size_t kShownValueBytes = 200;
// Longest line, however many values it holds.
constexpr std::size_t kErrorLineBytes = 1000;

// `message` with "cdrwupd: " in front unless it has it, its line breaks as
// blanks, each overlong "quoted value" and blank-separated word cut.
std::string error_line(std::string_view message);

}  // namespace app

// What reruns a cell: its machine file (and the flash files it names), its
// keys, and the cdrwupd command, written beside the results for each
// failing cell under failing/cell-NNNNN.*.
#pragma once

#include <string>

#include "app/qualify/cell.h"

namespace app::qualify {

// How the rerun is started: the updater, as a shell word, and the release
// file, if any.
struct Rerun {
    std::string updater = "cdrwupd";
    std::string image;  // --image FILE, absolute; empty for the built-in image
};

// "failing/cell-00017" below the results folder.
std::string reproducer_stem(std::size_t index);

// The machine file of a cell; its flash files are named `stem`-drive<P>.bin.
std::string machine_file_text(const Cell& cell, const std::string& stem);

// The command that reruns the cell with its machine file at `machine`.
std::string rerun_command(const Cell& cell, const Rerun& rerun, const std::string& machine);

// Writes failing/cell-NNNNN.toml, its flash files, .keys and .sh below
// `results`, each complete or absent. False with one line in `error`.
bool write_reproducer(const std::string& results, const Cell& cell, const Rerun& rerun, std::string& error);

// `text` as --keys takes it (C escapes), in a shell's single quotes.
std::string keys_argument(const std::string& keys);
// One shell word.
std::string shell_word(const std::string& text);

}  // namespace app::qualify

// The files the host is told to read (a machine file, a flash file, a
// firmware): regular files only, and never more of them than a bound, so
// that a device, a FIFO or a huge file neither blocks the run nor fills the
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class FileProblem {
    None,
    Unreadable,  // it cannot be opened or read (a folder among them)
    NotRegular,  // a device, a FIFO, a socket
    TooLarge,    // more than the bound
};

// Reads the whole of `path` into `bytes` when it is a regular file of at most
// `most` bytes. Otherwise `why` is the reason in a few words: the system's
// ("Is a directory"), what the file is ("a FIFO") or the bound.
FileProblem read_regular_file(const std::string& path, std::size_t most, std::vector<std::uint8_t>& bytes,
                              std::string& why);

// `text` for a message: control bytes as \xNN, and a long text cut to its
// first `most` characters followed by "...".
std::string cut_for_message(const std::string& text, std::size_t most = 200);

}  // namespace app

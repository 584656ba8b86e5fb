// The command line of a qualification: `cdrwupd --qualify [...]` and
// `cdrwupd --merge RESULTS...`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app::qualify {

struct QualifyOptions {
    bool merge = false;
    std::vector<std::string> merge_inputs;  // results files or folders
    std::optional<std::string> image;       // release file; none: the built-in image
    std::string image_sha256;               // its published digest, lower case; empty: none
    std::string matrix = "default";
    std::vector<int> chips;                 // chip-table rows; empty: none named
    std::vector<std::string> revisions;     // empty: the demo PC's CD-RW drives'
    std::size_t random = 0;                 // random PCs in place of the matrix
    std::uint64_t seed = 1;
    std::size_t shard = 1;
    std::size_t shards = 1;
    int jobs = 0;                           // 0: every core
    std::optional<std::string> results;     // folder
    std::optional<std::string> report;
    std::optional<std::string> html;
};

struct QualifyParsed {
    std::optional<QualifyOptions> options;
    std::string error;  // one line, when the options are refused
};

QualifyParsed parse_qualify_options(const std::vector<std::string>& args);

}  // namespace app::qualify

// The results of a qualification as JSON lines: a header line (the release,
// the matrix, which shard of how many), then one record per cell in the
// order of the matrix. Shards of one matrix merge into what one run of the
// whole matrix writes, byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/qualify/matrix.h"

namespace app::qualify {

constexpr int kResultsFormat = 1;
// The results file inside a results folder.
inline constexpr const char* kResultsName = "results.jsonl";

struct ResultsHeader {
    nlohmann::json release;  // the image qualified, as the report names it
    MatrixDefinition definition;
    std::size_t size = 0;    // cells in the whole matrix
    std::size_t shard = 1;   // this slice, 1 to shards
    std::size_t shards = 1;
    std::string host_version;
    std::string program_version;
};

// The image a header's release names, as the table and the picture title it:
// its file, "the built-in image", or "the image".
std::string release_name(const nlohmann::json& release);

struct Results {
    ResultsHeader header;
    std::vector<nlohmann::json> records;  // in the order of their "index"
};

// The cells of slice `shard` of `shards`: every shards-th from shard - 1.
bool in_shard(std::size_t index, std::size_t shard, std::size_t shards);

std::string results_text(const Results& results);

// Reads results from `text`; `name` is the file they came from, for the
// error line, which names it, the line and what is wrong.
bool parse_results(std::string_view text, const std::string& name, Results& results, std::string& error);
// From a results file, or a results folder's results.jsonl.
bool read_results(const std::string& path, Results& results, std::string& error);

// The records are those of `cells`, the matrix this cdrwupd builds from
// the results' definition: their places, conditions and keys agree.
bool records_match_cells(const Results& results, const std::vector<Cell>& cells, std::string& error);

// The shards of one matrix, each once, into the results of the whole.
bool merge_results(const std::vector<Results>& shards, const std::vector<std::string>& names, Results& merged,
                   std::string& error);

}  // namespace app::qualify

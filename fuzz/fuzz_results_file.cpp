// The reader of a qualification's results (--merge) with hostile bytes: a
// refusal names the file and the line; accepted results write back to the
// same bytes, and the verdict, the table and the picture are made of them
// without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/qualify/html.h"
#include "app/qualify/matrix.h"
#include "app/qualify/results_file.h"
#include "app/qualify/table.h"
#include "app/qualify/verdict.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace app::qualify;

// Larger matrices take too long to build for each input.
constexpr std::size_t kLargestBuilt = 2000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Results results;
    std::string error;
    if (!parse_results(text, "results.jsonl", results, error)) {
        if (error.rfind("results.jsonl: line ", 0) != 0) fuzzing::fail("a refusal that names no line: " + error);
        return 0;
    }
    const std::string written = results_text(results);
    Results again;
    if (!parse_results(written, "again.jsonl", again, error)) fuzzing::fail("written results are refused: " + error);
    if (results_text(again) != written) fuzzing::fail("written results do not read back to the same bytes");

    const MatrixDefinition& definition = results.header.definition;
    if (definition.matrix == "full" || definition.random > kLargestBuilt || results.header.size > kLargestBuilt) return 0;
    const std::vector<Cell> cells = build_cells(definition);
    if (!records_match_cells(results, cells, error)) return 0;

    std::vector<nlohmann::json> records(cells.size());
    for (const nlohmann::json& record : results.records) records[record["index"].get<std::size_t>()] = record;
    if (results.header.shards != 1) {
        std::vector<Cell> ran;
        for (const nlohmann::json& record : results.records) ran.push_back(cells[record["index"].get<std::size_t>()]);
        (void)table_text(TableInputs{definition, ran, records, nullptr, "fuzz", "1/2", Rerun{}, ""});
        return 0;
    }
    const Verdict verdict = judge_release(definition, cells, records);
    (void)table_text(TableInputs{definition, cells, records, &verdict, "fuzz", "", Rerun{}, "/results"});
    (void)picture_html(PictureInputs{definition, cells, records, verdict, results.header.release, timeline_cell(cells, definition.pattern), true});
    return 0;
}

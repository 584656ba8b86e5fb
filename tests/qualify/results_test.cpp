// Results as JSON lines: what is written reads back to the same bytes,
// shards merge into what one run of the whole writes, and results that do
// not merge or are broken are refused with the file, the line and why.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/qualify/matrix.h"
#include "app/qualify/record.h"
#include "app/qualify/results_file.h"
#include "app/report.h"
#include "sim/chip_catalogue.h"
#include "tests/qualify/demo_definition.h"

namespace {

using namespace app::qualify;
using nlohmann::json;

// A whole matrix's results: its cells' records made up from the cells (a
// lost record each: a record's shape, no run needed).
struct Whole {
    MatrixDefinition definition;
    std::vector<Cell> cells;
    Results results;

    // The definition is stored twice, once to build the cells and once in the header, so header,
    // size and cells agree. Records follow the order of the cells, which the parser insists on.
    Whole() {
        definition = demo_definition("chips", {sim::find_chip("SST39SF020"), sim::find_chip("W29C020CP")});
        cells = build_cells(definition);
        results.header.definition = definition;
        results.header.size = cells.size();
        results.header.release = app::image_json();
        results.header.host_version = "1.0";
        results.header.program_version = "Ver 1.1";
        for (const Cell& cell : cells) results.records.push_back(lost_record(cell, "made up for the test"));
    }

    // Copies the whole header and changes just the shard numbers, so shards of one Whole differ in
    // nothing else that merging compares. k counts from 1 to n, and the records kept stay in index
    // order.
    Results shard(std::size_t k, std::size_t n) const {
        Results out;
        out.header = results.header;
        out.header.shard = k;
        out.header.shards = n;
        for (const json& record : results.records)
            if (in_shard(record["index"].get<std::size_t>(), k, n)) out.records.push_back(record);
        return out;
    }
};

// Comparing the text written from the parsed results covers each field that is written, without
// listing them. Matching the records to the cells then checks that they still belong to this
// matrix.
TEST(Results, ReadBackToTheSameBytes) {
    Whole whole;
    const std::string text = results_text(whole.results);
    Results read;
    std::string error;
    ASSERT_TRUE(parse_results(text, "results.jsonl", read, error)) << error;
    EXPECT_EQ(results_text(read), text);
    EXPECT_TRUE(records_match_cells(read, whole.cells, error)) << error;
}

TEST(Results, ShardsMergeIntoTheWhole) {
    Whole whole;
    for (std::size_t n : {1u, 2u, 4u}) {
        SCOPED_TRACE(n);
        std::vector<Results> shards;
        std::vector<std::string> names;
        // Counts down, so for n = 4 the merge receives shards 4, 3, 2, 1 and has to sort them
        // itself. k is unsigned, and stopping at k >= 1 ends the loop at 0 before it could wrap.
        for (std::size_t k = n; k >= 1; --k) {  // in any order
            // Each shard passes through text first, as it would when read from a file, so the
            // merge works on parsed results and not on the ones made in memory.
            Results read;
            std::string error;
            ASSERT_TRUE(parse_results(results_text(whole.shard(k, n)), "shard" + std::to_string(k), read, error)) << error;
            shards.push_back(read);
            names.push_back("shard" + std::to_string(k));
        }
        Results merged;
        std::string error;
        ASSERT_TRUE(merge_results(shards, names, merged, error)) << error;
        // Equal bytes include the header, so the merged shard numbers must be those of an
        // unsharded run, and the records must be back in the order of the whole.
        EXPECT_EQ(results_text(merged), results_text(whole.results));
    }
}

TEST(Results, ShardsThatDoNotMakeOneWholeAreRefused) {
    Whole whole;
    Whole other;
    other.results.header.release["sha256"] = "0000";
    Whole bigger;
    // Only the header's definition changes; the cells and records stay as they were. The refusal
    // therefore has to come from comparing headers.
    bigger.results.header.definition.revisions.push_back("Z.9Z");
    struct Case {
        const char* name;
        std::vector<Results> shards;
        std::string error;
    };
    // Inputs are named s0, s1 and so on by their place in the list, and a mismatch is blamed on
    // the later one, with s0 as the reference. A missing shard belongs to no input, so that
    // message starts with --merge instead.
    const Case cases[] = {
        {"missing", {whole.shard(1, 3), whole.shard(3, 3)}, "--merge: shard 2/3 is missing"},
        {"twice", {whole.shard(1, 2), whole.shard(1, 2), whole.shard(2, 2)}, "s1: shard 1/2 is given twice"},
        {"other_release", {whole.shard(1, 2), other.shard(2, 2)},
         "s1: the release differs from that of s0; only shards of one run merge"},
        {"other_matrix", {whole.shard(1, 2), bigger.shard(2, 2)},
         "s1: the matrix differs from that of s0; only shards of one run merge"},
        {"other_slicing", {whole.shard(1, 2), whole.shard(2, 3)},
         "s1: the number of shards differs from that of s0; only shards of one run merge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.shards.size(); ++i) names.push_back("s" + std::to_string(i));
        Results merged;
        std::string error;
        EXPECT_FALSE(merge_results(c.shards, names, merged, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(Results, BrokenFilesAreRefusedWithTheLineAndWhy) {
    Whole whole;
    const std::string good = results_text(whole.results);
    // Splits the good text into lines without their newlines; lines[0] is the header and lines[i]
    // the record of cell i - 1. This relies on the text ending in a newline: without one, find
    // would return npos, at would wrap to 0 and the loop would start over without end.
    auto lines = [&] {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < good.size()) {
            std::size_t end = good.find('\n', at);
            out.push_back(good.substr(at, end - at));
            at = end + 1;
        }
        return out;
    }();
    auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += part + "\n";
        return text;
    };
    auto with_record = [&](std::size_t line, const std::function<void(json&)>& change) {
        std::vector<std::string> copy = lines;
        json record = json::parse(copy[line]);
        change(record);
        copy[line] = record.dump();
        return joined(copy);
    };
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"empty", "", "r.jsonl: line 1: empty: no header line"},
        {"last_line_cut", good.substr(0, good.size() - 5), "r.jsonl: line " + std::to_string(lines.size()) + ": the last line does not end"},
        {"a_cell_missing", joined({lines.begin(), lines.end() - 1}),
         "r.jsonl: line " + std::to_string(lines.size()) + ": " + std::to_string(lines.size() - 2) + " cells of the shard's " +
             std::to_string(lines.size() - 1) + ": the results are incomplete"},
        {"cells_out_of_order", joined({lines[0], lines[2], lines[1]}), "r.jsonl: line 2: cell 1 where cell 0 belongs"},
        {"not_json", joined({lines[0], "{\"index\": 0,"}), "r.jsonl: line 2: [json.exception.parse_error.101]"},
        {"other_format", [&] {
             std::vector<std::string> copy = lines;
             json header = json::parse(copy[0]);
             header["cdrwupd_qualification"] = 2;
             copy[0] = header.dump();
             return joined(copy);
         }(),
         "r.jsonl: line 1: \"cdrwupd_qualification\" is not 1, the results format of this cdrwupd"},
        {"failed_not_a_list", with_record(1, [](json& r) { r["failed"] = "yes"; }), "r.jsonl: line 2: \"failed\" is not an array"},
        {"status_a_fraction", with_record(1, [](json& r) { r["status"] = 2.5; }),
         "r.jsonl: line 2: \"status\" is not an integer or null"},
        {"screen_of_numbers", with_record(1, [](json& r) { r["screen"] = json::array({1, 2}); }),
         "r.jsonl: line 2: \"screen\" is not an array of lines"},
        {"a_row_past_the_table", with_record(1, [](json& r) { r["row"] = 27; }),
         "r.jsonl: line 2: \"row\" is not a row of the chip table or -1"},
        {"time_without_its_bound", with_record(1, [](json& r) { r["virtual_time_s"] = 3.0; }),
         "r.jsonl: line 2: \"bound_s\" is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Results read;
        std::string error;
        EXPECT_FALSE(parse_results(c.text, "r.jsonl", read, error));
        // Compares just the beginning, since the JSON library adds its own detail after the error
        // number. An error shorter than the expected text still fails.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    }
}

TEST(Results, RecordsOfAnotherMatrixAreNotTakenForItsCells) {
    Whole whole;
    Results changed = whole.results;
    // The count and the indexes stay right and one column name differs, so comparing sizes would
    // not be enough. This needs a cell 1 whose own column is not "fault-free"; otherwise nothing
    // would change and the match would succeed.
    changed.records[1]["column"] = "fault-free";
    std::string error;
    EXPECT_FALSE(records_match_cells(changed, whole.cells, error));
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // the bracket is left open.
    EXPECT_EQ(error.rfind("cell 1 of the results is not cell 1 of this cdrwupd's matrix (", 0), 0u) << error;
}

}  // namespace

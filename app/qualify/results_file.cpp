/*
 * Reads, checks, writes and merges the results of a qualification: one header line, then one JSON
 * record per line. Reading is strict: the header is checked first, because its size and shard
 * numbers decide which records may follow, and each record must be the next cell of its shard.
 * Failed checks throw inside the parser and leave it as a single error line with file and line
 * number. Merging and matching against the matrix then use the records' fields without checking
 * them again, so they need results that went through the parser or were built to the same rules.
 */
#include "app/qualify/results_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "sim/chip_catalogue.h"

namespace app::qualify {

namespace {

namespace fs = std::filesystem;

// A results line longer than this is no line this program writes.
constexpr std::size_t kLongestLine = 16 * 1024 * 1024;
// Nor a matrix this large (the full cross is some 200 000 cells).
constexpr std::size_t kLargestMatrix = 100'000'000;

using json = nlohmann::json;

// Thrown by the checks below and caught in parse_results, which adds the file name and line
// number. It is not a std::exception, so a check called from elsewhere needs its own handler.
struct Bad {
    std::string what;
};

[[noreturn]] void bad(std::string what) { throw Bad{std::move(what)}; }

// The reference points into `object` and lasts only as long as that value does. A field that is
// null counts as present.
const json& field(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) bad(std::string("no \"") + name + "\"");
    return *it;
}

// The condition is evaluated before the call, so callers must put the type test ahead of any get()
// in the same && chain.
void expect(bool ok, const char* name, const char* what) {
    if (!ok) bad(std::string("\"") + name + "\" is not " + what);
}

void string_or_null(const json& object, const char* name) {
    const json& value = field(object, name);
    expect(value.is_string() || value.is_null(), name, "a string or null");
}

// Returns only if the record has every field in the form that later code relies on; the first
// mismatch throws. A field added to the records needs its check here.
void check_record(const json& record, const ResultsHeader& header) {
    expect(record.is_object(), "record", "an object");
    const json& index = field(record, "index");
    // A negative number is parsed as a signed integer and fails the first test. The bound on size
    // is what lets merge_results and records_match_cells use the index without a check.
    expect(index.is_number_unsigned() && index.get<std::uint64_t>() < header.size, "index",
           "a cell of the matrix");
    expect(in_shard(index.get<std::size_t>(), header.shard, header.shards), "index", "a cell of this shard");
    expect(field(record, "part").is_string(), "part", "a string");
    const json& row = field(record, "row");
    // -1 is the row of a cell without a chip; other rows must exist in this program's own
    // catalogue.
    expect(row.is_number_integer() && row.get<std::int64_t>() >= -1 &&
               row.get<std::int64_t>() < static_cast<std::int64_t>(sim::chip_catalogue().size()),
           "row", "a row of the chip table or -1");
    string_or_null(record, "chip");
    expect(field(record, "column").is_string(), "column", "a string");
    expect(field(record, "conditions").is_object(), "conditions", "an object");
    expect(field(record, "keys").is_string(), "keys", "a string");
    string_or_null(record, "expected");
    expect(field(record, "outcome").is_string(), "outcome", "a string");
    const json& status = field(record, "status");
    expect(status.is_null() || status.is_number_integer(), "status", "an integer or null");
    string_or_null(record, "message");
    string_or_null(record, "checksum");
    const json& choices = field(record, "choices");
    expect(choices.is_array(), "choices", "an array");
    for (const json& choice : choices) {
        // An absent member comes back from value() as null and so fails the type test. value()
        // throws on anything but an object, hence is_object() first.
        expect(choice.is_object() && choice.value("position", json()).is_number_integer() &&
                   choice.value("outcome", json()).is_string(),
               "choices", "an array of objects with position and outcome");
        string_or_null(choice, "checksum");
        string_or_null(choice, "message");
    }
    // The run's figures come together, or not at all (a cell whose run was lost).
    const json& time = field(record, "virtual_time_s");
    // virtual_time_s decides for the other three: if it is null they must be null too, and if it
    // is a number they must be numbers.
    if (time.is_null()) {
        for (const char* name : {"bound_s", "port_accesses", "heap_blocks_not_freed"})
            expect(field(record, name).is_null(), name, "null, as virtual_time_s is");
    } else {
        expect(time.is_number(), "virtual_time_s", "a number or null");
        expect(field(record, "bound_s").is_number(), "bound_s", "a number");
        expect(field(record, "port_accesses").is_number_unsigned(), "port_accesses", "a count");
        expect(field(record, "heap_blocks_not_freed").is_number_unsigned(), "heap_blocks_not_freed", "a count");
    }
    const json& chosen = field(record, "chosen");
    expect(chosen.is_null() || (chosen.is_object() && chosen.value("flash_changed", json()).is_boolean() &&
                                chosen.value("erased_or_programmed", json()).is_boolean()),
           "chosen", "null or an object with flash_changed and erased_or_programmed");
    const json& failed = field(record, "failed");
    expect(failed.is_array(), "failed", "an array");
    for (const json& failure : failed)
        expect(failure.is_object() && failure.value("property", json()).is_string() &&
                   failure.value("detail", json()).is_string(),
               "failed", "an array of objects with property and detail");
    const json& screen = field(record, "screen");
    expect(screen.is_array(), "screen", "an array of lines");
    for (const json& line : screen) expect(line.is_string(), "screen", "an array of lines");
    const json& timeline = field(record, "timeline");
    expect(timeline.is_null() || timeline.is_array(), "timeline", "null or an array");
    if (timeline.is_array())
        for (const json& phase : timeline)
            expect(phase.is_object() && phase.value("phase", json()).is_string() &&
                       phase.value("start_s", json()).is_number() && phase.value("end_s", json()).is_number(),
                   "timeline", "an array of phases with start_s and end_s");
}

// The order of the checks matters: the size bounds the shard count, and the count bounds the shard
// index.
ResultsHeader read_header(const json& line) {
    expect(line.is_object(), "header", "an object");
    const json& format = field(line, "cdrwupd_qualification");
    expect(format.is_number_integer() && format.get<int>() == kResultsFormat, "cdrwupd_qualification",
           "1, the results format of this cdrwupd");
    ResultsHeader header;
    header.release = field(line, "release");
    expect(header.release.is_object(), "release", "an object");
    const json& matrix = field(line, "matrix");
    expect(matrix.is_object(), "matrix", "an object");
    std::string problem;
    // The matrix's other fields are checked by definition_from_json, which gives its reason in
    // `problem`; the size is not part of the definition and is read separately.
    if (!definition_from_json(matrix, header.definition, problem)) bad("\"matrix\": " + problem);
    const json& size = field(matrix, "size");
    // The upper limit also bounds the memory that merge_results sets aside for a header's size.
    expect(size.is_number_unsigned() && size.get<std::uint64_t>() > 0 && size.get<std::uint64_t>() <= kLargestMatrix,
           "size", "a number of cells");
    header.size = size.get<std::size_t>();
    const json& shard = field(line, "shard");
    expect(shard.is_object(), "shard", "an object");
    const json& k = field(shard, "index");
    const json& n = field(shard, "count");
    // A count of at least 1 keeps the divisions by it valid, and a count no larger than the size
    // leaves each shard at least one cell.
    expect(n.is_number_unsigned() && n.get<std::uint64_t>() >= 1 && n.get<std::uint64_t>() <= header.size, "count",
           "a number of shards");
    expect(k.is_number_unsigned() && k.get<std::uint64_t>() >= 1 && k.get<std::uint64_t>() <= n.get<std::uint64_t>(),
           "index", "a shard from 1 to the count");
    header.shard = k.get<std::size_t>();
    header.shards = n.get<std::size_t>();
    const json& host = field(line, "host_version");
    const json& program = field(line, "program_version");
    expect(host.is_string(), "host_version", "a string");
    expect(program.is_string(), "program_version", "a string");
    header.host_version = host.get<std::string>();
    header.program_version = program.get<std::string>();
    return header;
}

// The counterpart of read_header: names and nesting must stay the same in both, or the program
// cannot read its own results. The size is put into the matrix object, beside the definition's
// fields.
json header_json(const ResultsHeader& header) {
    json matrix = definition_json(header.definition);
    matrix["size"] = header.size;
    return {{"cdrwupd_qualification", kResultsFormat},
            {"host_version", header.host_version},
            {"program_version", header.program_version},
            {"release", header.release},
            {"matrix", std::move(matrix)},
            {"shard", {{"index", header.shard}, {"count", header.shards}}}};
}

}  // namespace

// `release` must be a JSON object, which read_header ensures, because value() throws on other
// types.
std::string release_name(const json& release) {
    const json source = release.value("source", json());
    if (!source.is_string()) return "the image";
    const std::string name = source.get<std::string>();
    return name == "built-in" ? "the built-in image" : name;
}

// Shards count from 1 while indexes count from 0: of 3 shards, shard 2 holds cells 1, 4, 7 and so
// on. The first test also keeps a count of 0 away from the modulo.
bool in_shard(std::size_t index, std::size_t shard, std::size_t shards) {
    return shards <= 1 || index % shards == shard - 1;
}

std::string results_text(const Results& results) {
    // Each value takes one line ended by a newline, the last one included, since parse_results
    // refuses a text that stops without it. Invalid UTF-8 is replaced where the default would
    // throw.
    auto line = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; };
    std::string text = line(header_json(results.header));
    for (const json& record : results.records) text += line(record);
    return text;
}

// Everything is gathered in `read` and moved to `results` at the very end, so a failure leaves the
// caller's results as they were.
bool parse_results(std::string_view text, const std::string& name, Results& results, std::string& error) {
    Results read;
    std::size_t line_number = 0;
    std::size_t at = 0;
    std::size_t expected = 0;  // cells of this shard seen so far
    try {
        while (at < text.size()) {
            ++line_number;
            std::size_t end = text.find('\n', at);
            // A missing final newline is taken as a sign of a line cut short, even if what is
            // there would parse.
            if (end == std::string_view::npos) bad("the last line does not end");
            std::string_view line = text.substr(at, end - at);
            at = end + 1;
            if (line.size() > kLongestLine) bad("a line longer than " + std::to_string(kLongestLine) + " bytes");
            // A syntax error throws json::exception, which ends in the second handler below with
            // the same file and line prefix.
            json value = json::parse(line.begin(), line.end());
            if (line_number == 1) {
                read.header = read_header(value);
                continue;
            }
            check_record(value, read.header);
            const std::size_t index = value["index"].get<std::size_t>();
            // Records come in the order of the matrix, each cell of the shard once.
            std::size_t want = read.header.shard - 1 + expected * read.header.shards;
            if (index != want) bad("cell " + std::to_string(index) + " where cell " + std::to_string(want) + " belongs");
            ++expected;
            read.records.push_back(std::move(value));
        }
        if (line_number == 0) {
            // The loop never ran, so the number is set to 1 to name the line where the header
            // belongs.
            line_number = 1;
            bad("empty: no header line");
        }
        // A shortage is reported at the line after the last one read, where the next record should
        // have been.
        ++line_number;
        // The number of the shard's cells, rounded up: 10 cells in 3 shards give (10+3-1)/3 = 4
        // for shard 1 and 11/3 = 3 for shard 2. As the shard is at most the count, the subtraction
        // cannot wrap.
        const std::size_t cells = (read.header.size + read.header.shards - read.header.shard) / read.header.shards;
        if (read.records.size() != cells)
            bad(std::to_string(read.records.size()) + " cells of the shard's " + std::to_string(cells) +
                ": the results are incomplete");
    } catch (const Bad& problem) {
        error = name + ": line " + std::to_string(line_number) + ": " + problem.what;
        return false;
    } catch (const json::exception& problem) {
        error = name + ": line " + std::to_string(line_number) + ": " + problem.what();
        return false;
    }
    results = std::move(read);
    return true;
}

bool read_results(const std::string& path, Results& results, std::string& error) {
    std::error_code ignored;
    // A folder stands for the results file of the fixed name inside it. A path that does not exist
    // is no folder, so it is tried as a file and fails at the opening below.
    std::string file = fs::is_directory(path, ignored) ? (fs::path(path) / kResultsName).string() : path;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = file + ": cannot be read";
        return false;
    }
    return parse_results(text, file, results, error);
}

// `names` runs parallel to `shards` and must be as long, since names[i] labels shard i in the
// messages. The shards may come in any order, and `merged` is set only on success.
bool merge_results(const std::vector<Results>& shards, const std::vector<std::string>& names, Results& merged,
                   std::string& error) {
    if (shards.empty()) {
        error = "--merge: no results to merge";
        return false;
    }
    const ResultsHeader& first = shards.front().header;
    // Definitions are compared in their JSON form, so two that write out alike count as the same
    // matrix.
    const json first_matrix = definition_json(first.definition);
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        const ResultsHeader& header = shards[i].header;
        // Sets the error and returns false, so that each check below can return its result
        // directly.
        auto differs = [&](const std::string& what) {
            error = names[i] + ": " + what + " differs from that of " + names.front() + "; only shards of one run merge";
            return false;
        };
        if (header.release != first.release) return differs("the release");
        if (definition_json(header.definition) != first_matrix || header.size != first.size) return differs("the matrix");
        if (header.shards != first.shards) return differs("the number of shards");
        if (header.host_version != first.host_version || header.program_version != first.program_version)
            return differs("the cdrwupd version");
        // insert() reports false in `second` when the shard number was there already.
        if (!seen.insert(header.shard).second) {
            error = names[i] + ": shard " + std::to_string(header.shard) + "/" + std::to_string(header.shards) +
                    " is given twice";
            return false;
        }
    }
    // Runs after the loop above has shown that all headers agree on the count, so the first
    // header's count holds for the whole set.
    for (std::size_t shard = 1; shard <= first.shards; ++shard)
        if (!seen.count(shard)) {
            error = "--merge: shard " + std::to_string(shard) + "/" + std::to_string(first.shards) + " is missing";
            return false;
        }
    Results out;
    out.header = first;
    // The merged results describe themselves as shard 1 of 1, which makes every index belong to
    // them and lets their text be parsed again like that of an unsharded run.
    out.header.shard = 1;
    out.header.shards = 1;
    out.records.resize(first.size);
    // Each record goes to the slot of its index. The shards split the indexes without overlap and
    // none is missing, so complete shards fill each slot exactly once.
    for (const Results& shard : shards)
        for (const json& record : shard.records) out.records[record["index"].get<std::size_t>()] = record;
    merged = std::move(out);
    return true;
}

}  // namespace app::qualify

namespace app::qualify {

// Tells whether saved results belong to the matrix this program builds now, comparing part,
// column, row and keys. `cells` must be in index order, as a record's index selects its cell.
bool records_match_cells(const Results& results, const std::vector<Cell>& cells, std::string& error) {
    // The sizes are compared first because the records' indexes were checked against header.size;
    // only with equal sizes do they also fit `cells`.
    if (cells.size() != results.header.size) {
        error = "the results' matrix of " + std::to_string(results.header.size) + " cells is one of " +
                std::to_string(cells.size()) + " cells to this cdrwupd";
        return false;
    }
    for (const json& record : results.records) {
        const Cell& cell = cells[record["index"].get<std::size_t>()];
        if (record["part"] != cell.part || record["column"] != cell.column || record["row"] != cell.row ||
            record["keys"] != cell.keys) {
            error = "cell " + std::to_string(cell.index) + " of the results is not cell " + std::to_string(cell.index) +
                    " of this cdrwupd's matrix (" + describe(cell) + ")";
            return false;
        }
    }
    return true;
}

}  // namespace app::qualify

/*
 * Builds the whole terminal report as one string, from the title down to the release's verdict.
 * table_text takes its columns from the cells, then prints either a grid with a mark per cell or,
 * for a random campaign or too many columns, a line of counts per chip row. After that come the
 * failing cells, the cells that hold a required row back, and the closing verdict. Records are
 * looked up by the cell's index, not by its place in the list, so a shard's cells need records
 * that reach up to their highest index.
 */
#include "app/qualify/table.h"

#include <filesystem>
#include <map>
#include <set>

#include "app/qualify/record.h"
#include "sim/chip_catalogue.h"

namespace app::qualify {

namespace {

// One character per column, 62 in all; a matrix with more columns gets the table of counts instead
// of the grid.
constexpr std::string_view kKeys = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kNameWidth = 24;
constexpr std::size_t kListedFailures = 40;

// Pads but doesn't cut: a name longer than the width pushes the rest of its line to the right.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Words wrapped to 80 columns after `indent` blanks.
void wrap(std::string& out, const std::vector<std::string>& words, std::size_t indent) {
    // Zero means that nothing stands on the current line yet, which is what brings the indent.
    // With an indent of 2 and words of 20 characters the column goes 22, 44, 66; a fourth word
    // would reach 88, so it starts a new line. A word too long for 80 columns is put on a line of
    // its own, unbroken.
    std::size_t column = 0;
    for (const std::string& word : words) {
        if (column > indent && column + 2 + word.size() > 80) {
            out += '\n';
            column = 0;
        }
        if (column == 0) {
            out.append(indent, ' ');
            column = indent;
        } else {
            out += "  ";
            column += 2;
        }
        out += word;
        column += word.size();
    }
    // Ends the last line; with no words nothing was begun and nothing is written.
    if (column) out += '\n';
}

std::string verdict_text(const RowVerdict& row) {
    // Capitals make a failed row stand out. The addition in brackets tells that the row's kind
    // gives no reason against the release, though a failing cell in it still does.
    std::string text = row.kind == RowKind::Failed ? "FAILED" : row_kind_name(row.kind);
    if (!row.required && row.kind != RowKind::Qualified) text += " (not required)";
    return text;
}

}  // namespace

std::string row_name(int row) {
    return row >= 0 ? sim::chip_catalogue()[static_cast<std::size_t>(row)].name : "(no CD-RW drive)";
}

char cell_mark(const nlohmann::json& record) {
    // Tested before the outcome, so a cell that upgraded but broke a property shows X and not a
    // plus.
    if (record_failed(record)) return 'X';
    const std::string outcome = record["outcome"].get<std::string>();
    if (outcome == "upgraded") return '+';
    if (outcome == "refused") return 'r';
    if (outcome == "error") return 'e';
    return '-';
}

std::vector<Column> columns_of(const std::vector<Cell>& cells) {
    std::vector<Column> columns;
    // Part and label together make the key: the same label under two parts gives two columns.
    std::set<std::pair<std::string, std::string>> seen;
    for (const Cell& cell : cells)
        if (seen.insert({cell.part, cell.column}).second) columns.push_back(Column{cell.part, cell.column});
    return columns;
}

std::size_t column_of(const std::vector<Column>& columns, const Cell& cell) {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].part == cell.part && columns[i].label == cell.column) return i;
    // The count of columns means not found. table_text uses the result as an index unchecked,
    // which holds because its columns come from the very cells it looks up.
    return columns.size();
}

std::string table_text(const TableInputs& in) {
    std::string out;
    const std::string what = in.definition.random ? "a random campaign of " + std::to_string(in.definition.random) +
                                                        " PCs (seed " + std::to_string(in.definition.seed) + ")"
                                                  : "the " + in.definition.matrix + " matrix";
    out += (in.shard.empty() ? "Qualification of " : "Shard " + in.shard + " of the qualification of ") + in.release +
           " on " + what + ": " + std::to_string(in.cells.size()) + " cells\n\n";

    // Ordered by row number, so the PCs without a CD-RW drive, row -1, come first.
    std::set<int> row_set;
    for (const Cell& cell : in.cells) row_set.insert(cell.row);
    // Points into the caller's verdict and stays empty for a shard, whose rows then end without
    // one.
    std::map<int, const RowVerdict*> verdicts;
    if (in.verdict)
        for (const RowVerdict& row : in.verdict->rows) verdicts[row.row] = &row;

    const std::vector<Column> columns = columns_of(in.cells);
    const bool marks = !in.definition.random && columns.size() <= kKeys.size();
    if (marks) {
        // Part names over their columns.
        std::string parts(kNameWidth, ' ');
        std::string keys(kNameWidth, ' ');
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const bool first = i == 0 || columns[i].part != columns[i - 1].part;
            if (first && i) keys += ' ';
            if (first) {
                // Brings the name above its part's first key. If the first part has two columns,
                // the keys are 24 + 2 + 1 = 27 long here, and a first name of two letters is
                // padded from 26 to 27. A name of ten letters has already reached 34, so one blank
                // parts it from the next name, which then stands right of its column.
                if (parts.size() < keys.size()) parts.resize(keys.size(), ' ');
                else if (parts.size() > kNameWidth) parts += ' ';  // the name before ran over
                parts += columns[i].part;
            }
            keys += kKeys[i];
        }
        out += parts + "\n" + keys + "\n";
        for (int row : row_set) {
            std::string line = padded(row_name(row), kNameWidth);
            // Starts as blanks, so a condition that this row has no cell for stays empty in the
            // grid.
            std::string cellmarks(columns.size(), ' ');
            for (const Cell& cell : in.cells)
                if (cell.row == row) cellmarks[column_of(columns, cell)] = cell_mark(in.records[cell.index]);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // The same gap between parts as in the line of keys; without it the marks would
                // drift from their columns.
                if (i && columns[i].part != columns[i - 1].part) line += ' ';
                line += cellmarks[i];
            }
            if (verdicts.count(row)) line += "  " + verdict_text(*verdicts[row]);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out += line + "\n";
        }
        out += "\nColumns:\n";
        std::vector<std::string> words;
        for (std::size_t i = 0; i < columns.size(); ++i) words.push_back(std::string(1, kKeys[i]) + " " + columns[i].label);
        wrap(out, words, 2);
        out += "Marks: + upgraded, r refused for its revision, e the program's own error, - no verdict, X failed a property\n";
    } else {
        out += padded("", kNameWidth) + "   cells upgraded  refused    error  failing\n";
        for (int row : row_set) {
            // The row's cells, then upgraded, refused, error and failing. A cell marked '-' adds
            // to the first count alone, so the other four may come to less than the total.
            std::size_t counts[5] = {0, 0, 0, 0, 0};
            for (const Cell& cell : in.cells) {
                if (cell.row != row) continue;
                ++counts[0];
                switch (cell_mark(in.records[cell.index])) {
                case '+': ++counts[1]; break;
                case 'r': ++counts[2]; break;
                case 'e': ++counts[3]; break;
                case 'X': ++counts[4]; break;
                default: break;
                }
            }
            char numbers[64];
            // Five numbers of width 8 with four blanks between make 44 characters, the width of
            // the header after the names.
            std::snprintf(numbers, sizeof numbers, "%8zu %8zu %8zu %8zu %8zu", counts[0], counts[1], counts[2], counts[3],
                          counts[4]);
            std::string line = padded(row_name(row), kNameWidth) + numbers;
            if (verdicts.count(row)) line += "  " + verdict_text(*verdicts[row]);
            out += line + "\n";
        }
    }

    std::vector<const Cell*> failing;
    for (const Cell& cell : in.cells)
        if (record_failed(in.records[cell.index])) failing.push_back(&cell);
    // Matched by index, since a cell's place in the list needn't be its index.
    std::vector<const Cell*> holding;
    if (in.verdict)
        for (std::size_t index : in.verdict->holding)
            for (const Cell& cell : in.cells)
                if (cell.index == index) holding.push_back(&cell);
    // Prints one titled list, or nothing if it is empty. The title gives the full count even when
    // the list is cut: of 45 cells 40 are shown, and the last line says 5 more.
    auto list = [&](const std::string& title, const std::vector<const Cell*>& listed) {
        if (listed.empty()) return;
        out += "\n" + title + " (" + std::to_string(listed.size()) + "):\n";
        for (std::size_t i = 0; i < listed.size() && i < kListedFailures; ++i) {
            const Cell& cell = *listed[i];
            const nlohmann::json& record = in.records[cell.index];
            out += "  cell " + std::to_string(cell.index) + ": " + describe(cell) + "\n";
            if (record_failed(record)) {
                for (const nlohmann::json& failure : record["failed"])
                    out += "    " + failure["property"].get<std::string>() + ": " + failure["detail"].get<std::string>() +
                           "\n";
            } else {
                // A cell that failed no property is here because it kept a row from qualifying, so
                // how it ended is told instead. Message and status are left out when the record
                // holds null for them.
                out += "    ended: " + record["outcome"].get<std::string>() +
                       (record["message"].is_string() ? " \"" + record["message"].get<std::string>() + "\"" : "") +
                       (record["status"].is_number() ? " (status " + std::to_string(record["status"].get<int>()) + ")" : "") +
                       "\n";
            }
            if (!in.results.empty())
                out += "    rerun: " +
                       rerun_command(cell, in.rerun,
                                     (std::filesystem::path(in.results) / (reproducer_stem(cell.index) + ".toml")).string()) +
                       "\n";
        }
        if (listed.size() > kListedFailures)
            out += "  ... and " + std::to_string(listed.size() - kListedFailures) + " more in the results\n";
        if (in.results.empty()) out += "  (--results DIR writes each of these cells' machine file and rerun command)\n";
    };
    list("Failing cells", failing);
    list("Fault-free cells that keep a required row from qualifying", holding);

    out += "\n";
    // Without a verdict this is a shard, which can report its own failures but can't judge the
    // release.
    if (!in.verdict) {
        out += "Shard " + in.shard + ": " + std::to_string(in.cells.size()) + " cells, " + std::to_string(failing.size()) +
               " failing; --merge the shards' results for the verdict\n";
    } else if (in.verdict->qualified) {
        // A random campaign makes no claim about the chip rows, because its rows aren't tested for
        // an upgrade.
        out += "QUALIFIED: " + in.release + " passes all " + std::to_string(in.cells.size()) + " cells" +
               (in.definition.random ? "" : " and every chip row the drive family carries is qualified") + "\n";
    } else {
        out += "NOT QUALIFIED: " + in.release + "\n";
        for (const std::string& reason : in.verdict->reasons) out += "  " + reason + "\n";
    }
    return out;
}

}  // namespace app::qualify

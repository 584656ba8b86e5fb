// The README's machine-file example and field table, and the man page, say
// what the field table says: the same keys in the same places, the same
// defaults, the same meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/machine_fields.h"

namespace {

namespace fs = std::filesystem;

// Holds the README and the man page, read as plain text from the source tree, against the rows of
// sim::kMachineFields. The README is checked in both directions: its machine-file section is cut
// out, its TOML example and its field table are each parsed into a map, and a test takes every row
// it finds out of that map, so that whatever is left over is a documented field the program does
// not have. The man page is checked in one direction, from the rows to the page. A file that
// cannot be read comes back as an empty string, which the tests' first assertions turn into a
// failure.
std::string source_file(const char* name) {
    std::ifstream in(fs::path(CDRW_SOURCE_DIR) / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The "### Machine files" section of the README.
std::string machine_file_section() {
    const std::string readme = source_file("README.md");
    const std::size_t start = readme.find("### Machine files");
    if (start == std::string::npos) return "";
    // The section runs to the next second-level heading. A "### " heading does not match, since
    // its third character is '#' and not a space, so further subsections would be taken in as
    // well.
    const std::size_t end = readme.find("\n## ", start);
    return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct ExampleField {
    std::string value;
    std::string help;  // its comment, the lines that go on under it joined
};

using Place = sim::FieldPlace;

// The keys of the TOML example, by place; a table header is the key of its
// table, and a commented-out line still shows its key.
std::map<std::pair<Place, std::string>, ExampleField> example_fields(const std::string& section) {
    std::map<std::pair<Place, std::string>, ExampleField> fields;
    const std::size_t start = section.find("```toml\n");
    // The 8 is the length of the opening fence with its newline. When no fence was found the sum
    // wraps round to a small offset; that does no harm, as start is checked before either position
    // is used.
    const std::size_t end = section.find("```", start + 8);
    if (start == std::string::npos || end == std::string::npos) return fields;
    std::istringstream lines(section.substr(start + 8, end - start - 8));
    // Groups: key, value, comment. "# position = 1  # 0 to 3" gives "position", "1" and "0 to 3".
    // The value is matched lazily, so it ends at the first '#', and a value holding one would be
    // cut there.
    const std::regex field(R"(^(?:#\s*)?([a-z_]+)\s*=\s*(.*?)\s*(?:#\s?(.*))?$)");
    // A continuation has to be indented. A '#' in the first column is left to the field pattern,
    // as a commented-out field.
    const std::regex more(R"(^\s+#\s?(.*)$)");
    Place place = Place::Machine;
    // Points into the map, whose nodes stay where they are as more keys go in. It is null after a
    // table header, so an indented comment there is reported and not joined to the field above the
    // header.
    ExampleField* last = nullptr;
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (line == "[[drive]]") {
            // An entry with no value or help, so that the row for the table itself finds its key
            // in the example.
            fields[{Place::Machine, "drive"}];
            place = Place::Drive;
            last = nullptr;
        } else if (line == "[drive.faults]") {
            fields[{Place::Drive, "faults"}];
            place = Place::Faults;
            last = nullptr;
        } else if (std::regex_match(line, match, more) && last) {
            last->help += " " + match[1].str();
        } else if (std::regex_match(line, match, field)) {
            last = &fields[{place, match[1].str()}];
            last->value = match[2].str();
            last->help = match[3].str();
        } else if (!line.empty()) {
            ADD_FAILURE() << "a line of the example that is no field: " << line;
        }
    }
    return fields;
}

// The field table's keys, each with its Default cell.
std::map<std::string, std::string> table_defaults(const std::string& section) {
    std::map<std::string, std::string> defaults;
    std::istringstream lines(section);
    // The last cell may be empty: "| |" gives an empty default.
    const std::regex row(R"(^\| (.*) \| (.*) \| (.*?) ?\|$)");
    // One row may name several fields in its first cell; each of them gets that row's default.
    const std::regex key("`([a-z_]+)`");
    std::string line;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("| Field |", 0) == 0) {
            in_table = true;
            continue;
        }
        std::smatch cells;
        if (!in_table || line.rfind("|---", 0) == 0) continue;
        // The first line that is no row ends the table, so later tables in the section are not
        // read.
        if (!std::regex_match(line, cells, row)) break;
        const std::string first = cells[1].str();
        // The iterators point into the string they search, which is why the cell is held in a
        // named variable.
        for (auto at = std::sregex_iterator(first.begin(), first.end(), key); at != std::sregex_iterator(); ++at)
            defaults[(*at)[1].str()] = cells[3].str();
    }
    return defaults;
}

TEST(MachineFieldsDocs, TheReadmesExampleHasEveryFieldWithItsDefaultAndMeaning) {
    const std::string section = machine_file_section();
    ASSERT_FALSE(section.empty());
    std::map<std::pair<Place, std::string>, ExampleField> example = example_fields(section);
    for (const sim::FieldRow& row : sim::kMachineFields) {
        SCOPED_TRACE(row.key);
        auto found = example.find({row.place, std::string(row.key)});
        if (found == example.end()) {
            ADD_FAILURE() << "not in the README's example";
            continue;
        }
        // Copied, because the erase on the next line destroys the element.
        const ExampleField shown = found->second;
        example.erase(found);
        if (row.kind == sim::FieldKind::Table) continue;
        EXPECT_EQ(shown.help, row.help);
        // Where the default text is a description and not a value, the example is free to show any
        // value.
        if (sim::default_is_value(row)) {
            EXPECT_EQ(shown.value, row.default_text) << "the example shows the default";
        }
    }
    for (const auto& [where, shown] : example)
        ADD_FAILURE() << where.second << " is in the example, not in the field table";
}

TEST(MachineFieldsDocs, TheReadmesTableHasEveryFieldWithItsDefault) {
    std::map<std::string, std::string> defaults = table_defaults(machine_file_section());
    ASSERT_FALSE(defaults.empty());
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.kind == sim::FieldKind::Table) continue;
        SCOPED_TRACE(row.key);
        auto found = defaults.find(std::string(row.key));
        if (found == defaults.end()) {
            ADD_FAILURE() << "not in the README's field table";
            continue;
        }
        EXPECT_EQ(found->second, row.default_text);
        // These defaults are keyed by name alone, without the place, so two rows sharing a key
        // would fail at the second.
        defaults.erase(found);
    }
    for (const auto& [key, shown] : defaults)
        ADD_FAILURE() << key << " is in the README's table, not in the field table";
}

TEST(MachineFieldsDocs, TheManPageNamesEveryField) {
    const std::string page = source_file("packaging/cdrwupd.h2m");
    ASSERT_FALSE(page.empty());
    for (const sim::FieldRow& row : sim::kMachineFields) {
        if (row.kind == sim::FieldKind::Table) continue;
        // ".B key", ".BR key ," or ".BR vendor \", \" product": the key in bold.
        const std::regex bold("\\n\\.BR? (?:[^\\n]*[ \"])?" + std::string(row.key) + "([ ,\\n]|$)");
        // The key must follow a space or a quote and be followed by a space, a comma or the end of
        // the line, so bold "sectors_kb_mismatch" does not pass for "sectors_kb".
        EXPECT_TRUE(std::regex_search(page, bold)) << row.key << " is not in the man page";
    }
}

}  // namespace

/*
 * Turns the arguments of a qualification or a merge into QualifyOptions, or into a one-line
 * refusal. parse_qualify_options() works in two passes: the first collects each option's text by
 * name, the second checks values and combinations, so the order on the command line does not
 * matter. In the second pass some checks use fields set earlier, so its blocks must keep their
 * order. wants_qualify() is a lighter scan that only decides whether the arguments ask for this
 * mode.
 */
#include "app/qualify/qualify_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

#include "app/closest.h"
#include "app/error_line.h"
#include "app/qualify/matrix.h"
#include "app/qualify/qualify.h"
#include "sim/chip_catalogue.h"

namespace app::qualify {

namespace {

// The options of a qualification and whether each takes a value.
const std::map<std::string, bool, std::less<>>& known() {
    // A name missing here is refused whatever the code below does with it. The names also feed the
    // suggestions for a mistyped option.
    static const std::map<std::string, bool, std::less<>> options = {
        {"--qualify", false}, {"--merge", true},   {"--image", true},  {"--image-sha256", true},
        {"--matrix", true},   {"--chips", true},   {"--revisions", true}, {"--random", true},
        {"--seed", true},     {"--shard", true},   {"--jobs", true},   {"--results", true},
        {"--report", true},   {"--html", true},
    };
    return options;
}

// The host's options for a run, which a qualification makes itself.
bool run_option(std::string_view name) {
    static const char* const kRun[] = {"--machine",  "--keys",      "--screen",  "--raw-console", "--dump",
                                       "--trace",    "--trace-all", "--speed",   "--budget",      "--firmware",
                                       "--list-chips", "--json",    "--hardware", "--record",     "--qemu",
                                       "--channel",  "--list-controllers", "--backup", "--force"};
    return std::find(std::begin(kRun), std::end(kRun), name) != std::end(kRun);
}

// Leaves `options` empty, which is how the caller tells a refusal from a success.
QualifyParsed refused(const std::string& message) {
    QualifyParsed parsed;
    parsed.error = error_line(message);
    return parsed;
}

// Leaves `value` alone on failure. Checking for digits first matters because strtoull also takes
// spaces and signs, and would turn "-1" into a huge number. Twenty characters is the length of the
// largest 64-bit value, 18446744073709551615; a larger number of that length is caught by ERANGE,
// which is why errno is cleared first.
bool whole_number(const std::string& text, std::uint64_t most, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed > most) return false;
    value = parsed;
    return true;
}

// Spellings to suggest from: a row named "X (Y)" gives both the whole name and "Y".
std::vector<std::string> chip_names() {
    std::vector<std::string> names;
    for (const sim::ChipModel& row : sim::chip_catalogue()) {
        std::string name = row.name;
        names.push_back(name);
        std::size_t open = name.find('('), close = name.rfind(')');
        if (open != std::string::npos && close > open) names.push_back(name.substr(open + 1, close - open - 1));
    }
    return names;
}

}  // namespace

bool wants_qualify(const std::vector<std::string>& args) {
    bool asked = false;
    for (const std::string& arg : args) {
        if (arg == "--") break;
        // Cuts at the first "=", so "--merge=a" counts as "--merge". Without one, find() gives
        // npos and the whole argument is kept.
        const std::string name = arg.substr(0, arg.find('='));
        if (name == "--help" || name == "-h" || name == "--version") return false;  // those stand alone
        asked = asked || name == "--qualify" || name == "--merge";
    }
    return asked;
}

QualifyParsed parse_qualify_options(const std::vector<std::string>& args) {
    std::map<std::string, std::string, std::less<>> given;
    std::vector<std::string> merge_inputs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (arg == "--") return refused("-- ARG...: not with a qualification, which types its own keys and arguments");
        std::optional<std::string> value;
        // Rewrites "-j8" as "--jobs" with the value "8". A bare "-j" takes the next argument like
        // any other option.
        if (arg.rfind("-j", 0) == 0 && arg.rfind("--", 0) != 0) {
            if (arg.size() > 2) value = arg.substr(2);
            arg = "--jobs";
        } else if (std::size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            // Only the first "=" splits, so "--report=a=b" names the file "a=b".
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        // Loose words end up here, since the values of options and the inputs of --merge are
        // consumed below together with their option.
        if (arg.rfind("--", 0) != 0) return refused("\"" + arg + "\" is not an option");
        auto option = known().find(arg);
        if (option == known().end()) {
            if (run_option(arg)) return refused(arg + ": not with --qualify or --merge, which make their own PCs");
            std::vector<std::string> names;
            for (const auto& [name, takes] : known()) names.push_back(name);
            return refused(arg + ": no such option" + (arg.size() <= 64 ? did_you_mean(arg, names) : "") + "; see --help");
        }
        // The short form was renamed above, so "-j2 --jobs 4" is also caught as a repeat.
        if (given.count(arg)) return refused(arg + ": given twice");
        if (!option->second) {
            if (value) return refused(arg + ": takes no value");
            given[arg] = "";
            continue;
        }
        // The list ends at an argument that starts with "-": "--merge a b --html h" has the inputs
        // a and b. An input whose own name starts with a dash has to be written as "./-name".
        if (arg == "--merge") {
            // Every argument up to the next option is a results file or folder.
            if (value) merge_inputs.push_back(*value);
            while (i + 1 < args.size() && args[i + 1].rfind("-", 0) != 0) merge_inputs.push_back(args[++i]);
            if (merge_inputs.empty()) return refused("--merge: missing its RESULTS (results files or folders)");
            given[arg] = "";
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size()) return refused(arg + ": missing its value");
            // Takes the next argument even if it looks like an option, so "--seed --html" gives
            // the seed the text "--html", which the number check then refuses.
            value = args[++i];
        }
        given[arg] = *value;
    }

    QualifyOptions options;
    // Tests presence, not content: flags are stored with empty text, and "--report=" also counts
    // as given.
    auto has = [&](const char* name) { return given.count(name) != 0; };
    options.merge = has("--merge");
    options.merge_inputs = merge_inputs;
    if (options.merge && has("--qualify")) return refused("--merge: not with --qualify; it merges the results of one");
    // Left unrefused for a merge are the three outputs: --results, --report and --html.
    if (options.merge)
        for (const char* name : {"--image", "--image-sha256", "--matrix", "--chips", "--revisions", "--random", "--seed",
                                 "--shard", "--jobs"})
            if (has(name)) return refused(std::string(name) + ": not with --merge, whose results name what was run");

    if (has("--image")) options.image = given["--image"];
    if (has("--image-sha256")) {
        std::string hex = given["--image-sha256"];
        // Lowered by hand, so the locale has no say. A SHA-256 is 256 bits, and at four bits a
        // digit that makes 64. The refusal quotes the text as it was typed.
        std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (hex.size() != 64 || !std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            return refused("--image-sha256: \"" + given["--image-sha256"] + "\" is not a SHA-256: 64 hex digits, as sha256sum prints them");
        if (!options.image) return refused("--image-sha256: only with --image FILE");
        options.image_sha256 = hex;
    }
    if (has("--matrix")) {
        if (has("--random")) return refused("--matrix: not with --random, which draws its own PCs");
        std::string problem;
        if (!valid_matrix_name(given["--matrix"], problem)) return refused("--matrix: " + problem);
        options.matrix = given["--matrix"];
    }
    if (has("--chips")) {
        for (const std::string& name : comma_list(given["--chips"])) {
            int row = sim::find_chip(name);
            if (row < 0)
                return refused("--chips: \"" + name + "\" is not in the chip table" + did_you_mean(name, chip_names(), 3) +
                               "; cdrwupd --list-chips shows them all");
            // Compared by table row, so two spellings that find the same row count as one chip
            // named twice.
            if (std::find(options.chips.begin(), options.chips.end(), row) != options.chips.end())
                return refused("--chips: \"" + name + "\" is named twice");
            options.chips.push_back(row);
        }
    }
    if (has("--revisions")) {
        for (const std::string& revision : comma_list(given["--revisions"])) {
            // The range 0x20 to 0x7E lets spaces through but no control characters and no bytes
            // beyond ASCII.
            if (revision.empty() || revision.size() > 4 ||
                !std::all_of(revision.begin(), revision.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
                return refused("--revisions: \"" + revision + "\" is not a drive revision (1 to 4 printable characters)");
            if (std::find(options.revisions.begin(), options.revisions.end(), revision) != options.revisions.end())
                return refused("--revisions: \"" + revision + "\" is named twice");
            options.revisions.push_back(revision);
        }
    }
    if (has("--random")) {
        std::uint64_t count = 0;
        // Zero is refused because options.random == 0 means that the matrix is run instead of
        // random PCs.
        if (!whole_number(given["--random"], 10'000'000, count) || count == 0)
            return refused("--random: \"" + given["--random"] + "\" is not a number of PCs (1 to 10000000)");
        options.random = static_cast<std::size_t>(count);
    }
    if (has("--seed")) {
        // Relies on the --random block above having run. Zero is accepted as a seed, as is every
        // other 64-bit value.
        if (!options.random) return refused("--seed: only with --random COUNT");
        if (!whole_number(given["--seed"], UINT64_MAX, options.seed))
            return refused("--seed: \"" + given["--seed"] + "\" is not a whole number");
    }
    // "2/5" gives k = 2 and n = 5, counted from one. "1/2/3" fails because "2/3" is not all
    // digits. Whether n exceeds the number of cells is checked in qualify(), once the matrix is
    // built.
    if (has("--shard")) {
        const std::string& text = given["--shard"];
        std::size_t slash = text.find('/');
        std::uint64_t k = 0, n = 0;
        if (slash == std::string::npos || !whole_number(text.substr(0, slash), 1'000'000, k) ||
            !whole_number(text.substr(slash + 1), 1'000'000, n) || n == 0 || k == 0 || k > n)
            return refused("--shard: \"" + text + "\" is not K/N with 1 <= K <= N (the K-th of N slices)");
        options.shard = static_cast<std::size_t>(k);
        options.shards = static_cast<std::size_t>(n);
        if (!has("--results")) return refused("--shard: only with --results DIR, which --merge reads");
        // Both outputs need the release's verdict, which a single slice cannot give.
        for (const char* name : {"--report", "--html"})
            if (has(name)) return refused(std::string(name) + ": not with --shard; give it to --merge of the shards");
    }
    if (has("--jobs")) {
        std::uint64_t jobs = 0;
        // Zero is refused here because in the options it stands for every core; leaving --jobs out
        // asks for that.
        if (!whole_number(given["--jobs"], 4096, jobs) || jobs == 0)
            return refused("--jobs: \"" + given["--jobs"] + "\" is not a number of workers (1 to 4096)");
        options.jobs = static_cast<int>(jobs);
    }
    // Catches "--report=" and an empty quoted argument, which would otherwise pass on an empty
    // path as a real output. It covers merges too.
    for (const char* name : {"--results", "--report", "--html"})
        if (has(name) && given[name].empty()) return refused(std::string(name) + ": an empty path");
    if (has("--results")) options.results = given["--results"];
    if (has("--report")) options.report = given["--report"];
    if (has("--html")) options.html = given["--html"];

    QualifyParsed parsed;
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace app::qualify

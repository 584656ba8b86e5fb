/*
 * Takes a qualification or a merge from its parsed options to an exit status. qualify() builds the
 * cells, opens the outputs, hands its slice of cell indices to the workers and parses the records
 * they send back. merge() reads its records from results files instead and rebuilds the cells from
 * the definition they carry. Both fill one Finished and pass it, with the open Outputs, to
 * finish(), which writes the files, prints the table and picks the status. A cell's index must be
 * its place in both the cells and the records, since one number looks up either.
 */
#include "app/qualify/qualify.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <optional>

#include "app/error_line.h"
#include "app/firmware_file.h"
#include "app/image_in_use.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/path_overlap.h"
#include "app/qualify/cell_run.h"
#include "app/qualify/html.h"
#include "app/qualify/matrix.h"
#include "app/qualify/progress.h"
#include "app/qualify/properties.h"
#include "app/qualify/qualify_options.h"
#include "app/qualify/record.h"
#include "app/qualify/reproducer.h"
#include "app/qualify/results_file.h"
#include "app/qualify/table.h"
#include "app/qualify/verdict.h"
#include "app/qualify/workers.h"
#include "app/report.h"
#include "app/version.h"

namespace app::qualify {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kReportSchema = 1;
// A cell that runs this long in real time has gone astray: the longest the
// full matrix holds take seconds.
constexpr double kCellRealTimeLimit = 600;

void complain(const std::string& line) { std::fprintf(stderr, "%s\n", error_line(line).c_str()); }

// Indent -1 keeps the value on one line, and the replace handler puts a substitute for bytes that
// are not UTF-8, where dump() would otherwise throw.
std::string json_line(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Falls back to the path as given when the current folder cannot be had. The tidying is by text
// alone: "a/../b" becomes "b" without a look at the disk, so links are not followed.
std::string absolute(const std::string& path) {
    std::error_code error;
    fs::path made = fs::absolute(path, error);
    return error ? path : made.lexically_normal().string();
}

// Linux names the running program through this link. The bare name is the fallback, and then a
// rerun command depends on the shell's search path.
std::string updater_path() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? "cdrwupd" : self.string();
}

// The results folder: made when missing, never its missing parents.
bool results_folder_ready(const std::string& dir, std::string& problem) {
    std::error_code error;
    if (!fs::exists(dir, error)) {
        // create_directory makes one level only, so "a/b" fails while "a" is missing. The message
        // below then tells the missing parent apart from other causes.
        if (fs::create_directory(dir, error)) return true;
        const fs::path parent = fs::path(dir).parent_path();
        // A one-part path such as "out" has an empty parent, which exists() would report as
        // missing. Testing for empty first keeps that case on the system's own message.
        problem = "--results: \"" + dir + "\" " +
                  (parent.empty() || fs::exists(parent) ? "cannot be made (" + error.message() + ")"
                                                        : "cannot be made: its parent folder does not exist");
        return false;
    }
    if (!fs::is_directory(dir, error)) {
        problem = "--results: \"" + dir + "\" is not a folder";
        return false;
    }
    // Making a file in a folder takes both write and search permission on it, hence the two bits.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        problem = "--results: \"" + dir + "\" cannot be written (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// What a run or a merge writes, checked and opened before the cells run.
class Outputs {
public:
    // Stops at the first problem and leaves its one line in `error`. Overlaps are checked before a
    // folder is made or a file opened, so two options naming one file, or an output naming an
    // input, are refused with nothing touched.
    bool open(const QualifyOptions& options, const std::vector<NamedPath>& inputs, std::string& error) {
        std::vector<NamedPath> outputs;
        if (options.results) outputs.push_back({"--results", (fs::path(*options.results) / kResultsName).string()});
        if (options.report) outputs.push_back({"--report", *options.report});
        if (options.html) outputs.push_back({"--html", *options.html});
        if (std::string overlap = path_overlap(outputs, inputs); !overlap.empty()) {
            error = overlap;
            return false;
        }
        if (options.results) {
            std::error_code ignored;
            // Must be asked before results_folder_ready(), which makes the folder; afterwards it
            // would exist in either case and discard() could not tell whose it is.
            made_folder_ = !fs::exists(*options.results, ignored);
            if (!results_folder_ready(*options.results, error)) return false;
            results_dir_ = absolute(*options.results);
            if (!results_.open("--results", (fs::path(*options.results) / kResultsName).string(), error, false)) return false;
        }
        if (options.report && !report_.open("--report", *options.report, error)) return false;
        if (options.html && !html_.open("--html", *options.html, error)) return false;
        return true;
    }

    // Nothing written after all: the temporaries go, and a results folder made for the run.
    void discard() {
        results_.discard();
        report_.discard();
        html_.discard();
        std::error_code ignored;
        if (made_folder_) fs::remove(results_dir_, ignored);  // only when empty
    }
    const std::string& results_dir() const { return results_dir_; }
    OutputFile& results() { return results_; }
    OutputFile& report() { return report_; }
    OutputFile& html() { return html_; }

private:
    std::string results_dir_;
    bool made_folder_ = false;
    OutputFile results_;
    OutputFile report_;
    OutputFile html_;
};

// A file that cannot be written is told; the verdict stands.
void commit(OutputFile& file, const std::string& text) {
    // An output that was not asked for was never opened, so callers may commit each of them
    // without looking at the options.
    if (!file.is_open()) return;
    file.write(text);
    std::string problem;
    if (!file.commit(problem)) complain(problem);
}

// While the workers run, an interrupt stops them (see stop_signal).
class StopOnSignals {
public:
    StopOnSignals() {
        // Zeroed flags leave out SA_RESTART, so a blocking call that a signal interrupts returns
        // with EINTR instead of carrying on. The handler only stores the signal's number, as
        // little as a handler can do.
        struct sigaction stop {};
        stop.sa_handler = [](int sig) { stop_signal = sig; };
        sigemptyset(&stop.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &stop, &previous_[i]);
    }
    ~StopOnSignals() { restore(); }
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
    // Runs at most once: callers put the old handlers back early, and the destructor's later call
    // must not undo what was set in between.
    void restore() {
        if (restored_) return;
        for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
        restored_ = true;
    }

private:
    static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    // The action found for kSignals[i] is kept at i, so both arrays must stay the same length.
    std::array<struct sigaction, 4> previous_{};
    bool restored_ = false;
};

// Reproducers of an earlier run in the same folder would be taken for this one's.
void forget_old_reproducers(const std::string& results) {
    std::error_code error;
    const fs::path failing = fs::path(results) / "failing";
    if (!fs::is_directory(failing, error)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(failing, error)) {
        const std::string name = entry.path().filename().string();
        // Only regular files named "cell-..." go; whatever else is kept in the folder stays.
        if (name.rfind("cell-", 0) == 0 && entry.is_regular_file(error)) fs::remove(entry.path(), error);
    }
}

// What finish() needs, whether the records came from workers or from files. `run` holds indices
// into both `cells` and `records`, which have one entry per cell of the whole matrix even for a
// shard.
struct Finished {
    ResultsHeader header;
    std::vector<Cell> cells;          // the whole matrix
    std::vector<std::size_t> run;     // the indices in these results
    std::vector<json> records;        // by index; null where not run
    Rerun rerun;
};

// Works on a copy of each record, because the screen and timeline dropped here are still needed in
// `done.records` for the picture. "reproduce" is null for a cell that needs no reproducer.
json report_json(const Finished& done, const Verdict& verdict) {
    json matrix = definition_json(done.header.definition);
    matrix["size"] = done.header.size;
    json cells = json::array();
    for (std::size_t index : done.run) {
        json record = done.records[index];
        record.erase(kScreenField);
        record.erase(kTimelineField);
        record["reproduce"] = needs_reproducer(&verdict, record, index)
                                  ? json(rerun_command(done.cells[index], Rerun{}, reproducer_stem(index) + ".toml"))
                                  : json();
        cells.push_back(std::move(record));
    }
    return {{"schema_version", kReportSchema},
            {"kind", "qualification"},
            {"host_version", done.header.host_version},
            {"program_version", done.header.program_version},
            {"release", done.header.release},
            {"matrix", std::move(matrix)},
            {"verdict", verdict_json(verdict)},
            {"cells", std::move(cells)}};
}

// A missing or null pattern leaves the bare name. With a pattern of "1.*" the title ends in "
// (revisions 1.*)".
std::string release_title(const json& release) {
    const json pattern = release.value("revision_pattern", json());
    std::string title = release_name(release);
    if (pattern.is_string()) title += " (revisions " + pattern.get<std::string>() + ")";
    return title;
}

// Only unsharded results get a release verdict, since judging a release takes the records of the
// whole matrix. A shard goes through with no verdict, and its status depends on its own records
// alone.
int finish(Finished& done, Outputs& outputs) {
    const bool whole = done.header.shards == 1;
    std::vector<Cell> ran;
    for (std::size_t index : done.run) ran.push_back(done.cells[index]);
    std::optional<Verdict> verdict;
    if (whole) verdict = judge_release(done.header.definition, done.cells, done.records);

    Rerun shown = done.rerun;
    shown.updater = shell_word(shown.updater);
    bool reproducers = false;
    const bool results = outputs.results().is_open();
    if (results) {
        // Has to come before the loop that writes the new reproducers, which sit in the same
        // folder and would be deleted with the old ones.
        forget_old_reproducers(outputs.results_dir());
        for (const Cell& cell : ran) {
            if (!needs_reproducer(verdict ? &*verdict : nullptr, done.records[cell.index], cell.index)) continue;
            std::string problem;
            if (!write_reproducer(outputs.results_dir(), cell, shown, problem)) {
                // One complaint is enough: the next cell would likely fail for the same reason.
                // The results are still written below.
                complain(problem);
                break;
            }
            reproducers = true;
        }
        Results written;
        written.header = done.header;
        // The results file takes the run's records packed in `run` order, without the null entries
        // of cells that belong to other shards.
        for (std::size_t index : done.run) written.records.push_back(done.records[index]);
        commit(outputs.results(), results_text(written));
    }
    if (whole) {
        commit(outputs.report(), report_json(done, *verdict).dump(2, ' ', false, json::error_handler_t::replace) + "\n");
        if (outputs.html().is_open()) {
            // The timeline cell is worked out again from the same cells and pattern as in
            // qualify(), so it is the one whose timeline was recorded.
            PictureInputs picture{done.header.definition, done.cells, done.records, *verdict, done.header.release,
                                  timeline_cell(done.cells, done.header.definition.pattern), reproducers};
            commit(outputs.html(), picture_html(picture));
        }
    }

    // The shard label is empty for whole results and K/N otherwise, such as "2/5".
    TableInputs table{done.header.definition, ran, done.records, verdict ? &*verdict : nullptr,
                      release_title(done.header.release),
                      whole ? "" : std::to_string(done.header.shard) + "/" + std::to_string(done.header.shards), shown,
                      results ? outputs.results_dir() : ""};
    std::fputs(table_text(table).c_str(), stdout);
    std::fflush(stdout);
    if (verdict) return verdict->qualified ? kQualified : kNotQualified;
    for (std::size_t index : done.run)
        if (record_failed(done.records[index])) return kNotQualified;
    return kQualified;
}

// Returns kHostError for whatever stops the run before there are results to judge. Options,
// release, matrix and outputs are all settled before the first worker starts, so a mistake there
// costs no run time.
int qualify(const QualifyOptions& options) {
    std::string error;
    if (options.image && !use_image_file(*options.image, options.image_sha256, error)) {
        complain(error);
        return kHostError;
    }
    // Read after use_image_file(), so that a release file named by the options is the image in
    // use.
    const ImageInUse& image = image_in_use();  // made once, before the workers start

    Finished done;
    MatrixDefinition& definition = done.header.definition;
    definition.matrix = options.matrix;
    definition.chips = options.chips;
    definition.revisions = options.revisions.empty() ? demo_revisions() : options.revisions;
    definition.pattern = image.revision_pattern;
    definition.random = options.random;
    definition.seed = options.seed;
    done.cells = build_cells(definition);
    if (done.cells.empty()) {
        complain("--qualify: the matrix has no cells");
        return kHostError;
    }
    // Twelve shards of ten cells would leave at least two with nothing to run.
    if (options.shards > done.cells.size()) {
        complain("--shard: " + std::to_string(options.shards) + " shards of " + std::to_string(done.cells.size()) +
                 " cells leave some empty");
        return kHostError;
    }
    done.header.size = done.cells.size();
    done.header.shard = options.shard;
    done.header.shards = options.shards;
    done.header.host_version = host_version();
    done.header.program_version = program_version();
    done.header.release = image_json();
    // Stored as an absolute path, or null for the built-in image. merge() reads it back for its
    // rerun commands, perhaps from another working folder.
    done.header.release["file"] = options.image ? json(absolute(*options.image)) : json();
    done.rerun.updater = updater_path();
    if (options.image) done.rerun.image = absolute(*options.image);

    std::vector<NamedPath> inputs;
    if (options.image) inputs.push_back({"--image", *options.image});
    Outputs outputs;
    if (!outputs.open(options, inputs, error)) {
        complain(error);
        return kHostError;
    }

    for (const Cell& cell : done.cells)
        if (in_shard(cell.index, options.shard, options.shards)) done.run.push_back(cell.index);
    // One cell of the matrix has its timeline recorded. A shard without that cell runs none with a
    // timeline.
    const std::size_t timeline = timeline_cell(done.cells, done.header.definition.pattern);
    const std::vector<std::uint8_t>& firmware = image.firmware;
    // Both callbacks hold references to locals of this function, which outlive the call to
    // run_in_workers().
    RunCell run = [&](std::size_t index) {
        CellLine line = run_and_record(done.cells[index], index == timeline, firmware);
        return WorkerRecord{std::move(line.text), line.failed};
    };
    // Stands in for a cell that left no record of its own, and counts as failed, so a lost cell
    // cannot pass unnoticed.
    LostCell lost = [&](std::size_t index, const std::string& why) {
        return WorkerRecord{json_line(lost_record(done.cells[index], why)), true};
    };
    Progress progress(done.run.size());
    WorkerRun worked;
    StopOnSignals stop;
    try {
        worked = run_in_workers(done.run, options.jobs ? options.jobs : available_cores(), run, lost,
                                [&progress](std::size_t n, std::size_t failed) { progress.update(n, failed); },
                                kCellRealTimeLimit);
    } catch (const Stopped& stopped) {
        // Nothing is written: the outputs' temporaries go, and the process
        // ends with the signal, as it would have without the workers.
        progress.finish();
        outputs.discard();
        stop.restore();
        // The default action is set over the restored one so that raise() ends the process even
        // where the caller had the signal ignored.
        std::signal(stopped.signal, SIG_DFL);
        std::raise(stopped.signal);
        // Reached only if the signal did not end the process, for instance because it is blocked.
        // The value follows the shell's convention: 130 for SIGINT, which is 2.
        return 128 + stopped.signal;
    } catch (const std::exception& e) {
        progress.finish();
        complain(std::string("--qualify: ") + e.what());
        return kHostError;
    }
    // From here an interrupt acts as it did before the run, since no worker is left to stop.
    stop.restore();
    progress.finish();
    // Sized for the whole matrix, with null for cells not run. The workers' records follow `run`
    // instead: if `run` is {3, 8}, worked.records[1] belongs in done.records[8].
    done.records.assign(done.cells.size(), json());
    for (std::size_t i = 0; i < done.run.size(); ++i) {
        const std::size_t index = done.run[i];
        try {
            done.records[index] = json::parse(worked.records[i].text);
        } catch (const json::exception& e) {
            // One unreadable record becomes a lost cell instead of throwing away the rest of the
            // run.
            done.records[index] = lost_record(done.cells[index], std::string("its record could not be read: ") + e.what());
        }
    }
    return finish(done, outputs);
}

// Reads all the inputs before it opens an output, and ends at the first that cannot be read. No
// cell is run again.
int merge(const QualifyOptions& options) {
    std::vector<Results> shards;
    std::vector<NamedPath> inputs;
    for (const std::string& input : options.merge_inputs) {
        Results results;
        std::string error;
        if (!read_results(input, results, error)) {
            complain("--merge: " + error);
            return kHostError;
        }
        shards.push_back(std::move(results));
        std::error_code ignored;
        // A folder is replaced by the results file inside it, so the overlap check compares files
        // with files.
        inputs.push_back({"--merge", fs::is_directory(input, ignored) ? (fs::path(input) / kResultsName).string() : input});
    }
    Results merged;
    std::string error;
    if (!merge_results(shards, options.merge_inputs, merged, error)) {
        complain(error.rfind("--merge", 0) == 0 ? error : "--merge: " + error);
        return kHostError;
    }
    Finished done;
    done.header = merged.header;
    // The cells are rebuilt from the merged definition. The match below guards against records
    // that do not belong to them, which would otherwise be judged against the wrong cells.
    done.cells = build_cells(done.header.definition);
    if (!records_match_cells(merged, done.cells, error)) {
        complain("--merge: " + error);
        return kHostError;
    }
    for (const Cell& cell : done.cells) done.run.push_back(cell.index);
    done.records = std::move(merged.records);
    done.rerun.updater = updater_path();
    const json file = done.header.release.value("file", json());
    // For the built-in image the file is null, and the rerun commands then name no image.
    if (file.is_string()) done.rerun.image = file.get<std::string>();
    Outputs outputs;
    if (!outputs.open(options, inputs, error)) {
        complain(error);
        return kHostError;
    }
    return finish(done, outputs);
}

}  // namespace

int qualify_main(const std::vector<std::string>& args) {
    QualifyParsed parsed = parse_qualify_options(args);
    if (!parsed.options) {
        // The message went through error_line() when the options were refused, so it is printed as
        // it is and not passed to complain().
        std::fprintf(stderr, "%s\n", parsed.error.c_str());
        return kHostError;
    }
    return parsed.options->merge ? merge(*parsed.options) : qualify(*parsed.options);
}

}  // namespace app::qualify

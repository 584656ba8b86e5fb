// What the host adds around the program's own screen: finished console
// lines, the summary of the run, name hints, pacing that owes nothing for
// the operator's time, and the command line's conventions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/closest.h"
#include "app/console_lines.h"
#include "app/options.h"
#include "app/output_file.h"
#include "app/pacing.h"
#include "app/summary.h"
#include "tests/support/host_run.h"
#include "tests/support/scratch_dir.h"

namespace {

// Feeds the host's own helpers small made-up inputs in process and compares their text, entries or
// files exactly. Console text is fed in chunks, since a line may be rewritten before its newline
// ends it, and the run summary is then tested on finished lines of that kind. The option and
// name-hint tests pin whole messages, so a change of wording fails them. The pacer test uses real
// sleeping time, and the output file tests look at a scratch directory before and after each
// commit.
TEST(ConsoleLines, CountersEndAtTheirLastValueAndPromptsShowEarly) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;  // "|": show_partial() there; "@N": the cursor moved to column N
        std::string printed;
        std::vector<std::string> lines;
    };
    // Columns count from 0 and new text overwrites what stands there. "W 9" after the carriage
    // return replaces three characters of "Writing 1234" and leaves "ting 1234". "Check IDE #1"
    // fills columns 0 to 11, so each move to 12 redraws the spinner right behind it. Text already
    // shown by show_partial() cannot be taken back: when "cd" replaces "ab", the shown start is
    // ended with a newline and the line comes again, though on_line reports only "cd".
    const Case cases[] = {
        {"counter rewritten with backspaces", {"\nErasing.....00%", "\b\b\b45%\b\b\b99%", "\rErasing.....100%\n"},
         "\nErasing.....100%\n", {"", "Erasing.....100%"}},
        {"carriage return keeps the rest of the line", {"Writing 1234\rW 9\n"}, "W 9ting 1234\n", {"W 9ting 1234"}},
        {"backspace never leaves the line", {"\b\bab\b\bcd\n"}, "cd\n", {"cd"}},
        {"trailing blanks dropped, control keys ignored", {"x  \x07 \n"}, "x\n", {"x"}},
        {"prompt shown before the wait, answer after it", {"Choose : ", "|", "1\r\n"}, "Choose : 1\n", {"Choose : 1"}},
        {"a shown start that is rewritten comes again whole", {"ab", "|", "\rcd\n"}, "ab\ncd\n", {"cd"}},
        {"an unfinished last line is ended", {"Choose : ", "|"}, "Choose : \n", {"Choose :"}},
        {"a spinner redrawn in place by cursor moves",
         {"Check IDE #1", "@12", " \\", "@12", " |", "@12", " ok.", "\nNext\n"},
         "Check IDE #1 ok.\nNext\n", {"Check IDE #1 ok.", "Next"}},
        {"a move past the end of the line leaves blanks", {"ab", "@4", "c\n"}, "ab  c\n", {"ab  c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        std::vector<std::string> lines;
        // The console gets two outlets: the text as it would be printed, and each finished line
        // without its newline. Both lambdas write to locals declared before the console, which
        // therefore outlive it.
        app::ConsoleLines console([&printed](std::string_view text) { printed += text; });
        console.on_line([&lines](std::string_view line) { lines.emplace_back(line); });
        for (const std::string& chunk : c.chunks) {
            // Only a chunk that is exactly "|" is the marker; the spinner's " |" begins with a
            // blank and is fed as text.
            if (chunk == "|") console.show_partial();
            else if (chunk.starts_with('@')) console.move_to_column(std::stoul(chunk.substr(1)));
            else console.feed(chunk);
        }
        // Ends a line that is still open, so the case whose input stops at a prompt has its line
        // before the comparison.
        console.finish();
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(lines, c.lines);
    }
}

// The drive list as it comes before each prompt; the summary takes model and revision of the
// chosen drive from these lines.
std::vector<std::string> listing() {
    return {"In this system, there are 2 drives on IDE port",
            "[1] : VORN    CD-RW RW-8432   ( firmware versin : Y.1W )",
            "[2] : VORN    DVD-ROM DV-516  ( firmware versin : D.2A )"};
}

// Five choices are made and four entries expected, because the choice of 7 names no listed drive.
TEST(RunSummary, OneEntryPerChoiceWithItsOutcome) {
    int position = -1;
    // The summary asks for the drive's position through this callback, so the test sets the
    // variable before it feeds the lines of a choice.
    app::RunSummary summary([&position] { return position; });
    auto feed = [&summary](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) summary.line(line);
    };
    feed(listing());
    position = 1;
    feed({"Please slect one dirve for upgrade ( q : quit ) : 1", "Erasing.....100%", "Finished!(70C5)"});
    feed(listing());
    position = 2;
    feed({"Please slect one dirve for upgrade ( q : quit ) : 2",
          "The Firmware Version is different. Please use the same model firmware"});
    feed(listing());  // not in the list: no drive is touched
    // The position still holds 2 from the choice before, and yet no entry may come of it.
    feed({"Please slect one dirve for upgrade ( q : quit ) : 7", "Your choice is not in the above list. Thanks"});
    feed(listing());
    position = 1;
    feed({"Please slect one dirve for upgrade ( q : quit ) : 1", "ERR:verify flash failed!"});
    feed(listing());
    // No result line follows this choice, so the entry stays open until cut_short() closes it as
    // unfinished with the reason given.
    feed({"Please slect one dirve for upgrade ( q : quit ) : 1"});
    summary.cut_short("the run hung and was stopped");

    const std::vector<app::DriveOutcome>& drives = summary.drives();
    // An ASSERT, because the lines below index the entries.
    ASSERT_EQ(drives.size(), 4u);
    using Kind = app::DriveOutcome::Kind;
    EXPECT_EQ(drives[0].kind, Kind::Upgraded);
    EXPECT_EQ(drives[0].checksum, "70C5");
    EXPECT_EQ(drives[0].position, 1);
    // The blanks inside the name are kept, those before the bracket are dropped.
    EXPECT_EQ(drives[0].model, "VORN    CD-RW RW-8432");
    EXPECT_EQ(drives[0].revision, "Y.1W");
    EXPECT_EQ(drives[1].kind, Kind::Refused);
    EXPECT_EQ(drives[1].position, 2);
    EXPECT_EQ(drives[1].revision, "D.2A");
    EXPECT_EQ(drives[2].kind, Kind::Error);
    // The ERR: mark only selects the kind of outcome and is not part of the message.
    EXPECT_EQ(drives[2].message, "verify flash failed!");
    EXPECT_EQ(drives[3].kind, Kind::Unfinished);
    EXPECT_EQ(drives[3].message, "the run hung and was stopped");

    std::string text = app::summary_text(drives, {"report: r.json"});
    EXPECT_NE(text.find("  1 ch1 slave  VORN    CD-RW RW-8432  Y.1W  upgraded, checksum 70C5\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  report: r.json\n"), std::string::npos);
    // With no drives and no notes there is not even a heading.
    EXPECT_EQ(app::summary_text({}, {}), "");
}

TEST(ClosestNames, NearestFirstNothingWhenFar) {
    const std::vector<std::string> names{"--machine", "--report", "--trace", "--trace-all"};
    EXPECT_EQ(app::did_you_mean("--mashine", names), " (did you mean --machine?)");
    // One letter is missing from --trace-all, while --trace would need three taken away, so the
    // longer name wins.
    EXPECT_EQ(app::did_you_mean("--trace-al", names), " (did you mean --trace-all?)");
    EXPECT_EQ(app::did_you_mean("--zzzzzzzz", names), "");
    // Both names are two edits away, two letters added or two exchanged. The one that continues
    // the typed name must come first, although it stands second in the list; the limit of 2 drops
    // the third.
    EXPECT_EQ(app::closest_names("W29C020", {"W39L020", "W29C020CP", "SST39SF020"}, 2),
              (std::vector<std::string>{"W29C020CP", "W39L020"}));
}

TEST(Options, EmptyKeysMissingValuesAndHints) {
    // An equals sign with nothing behind it gives an empty value, which is not the same as a
    // missing one.
    app::Parsed parsed = app::parse_options({"--keys=", "--dump", "D"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->keys, "");
    EXPECT_EQ(parsed.options->dump, "D");
    parsed = app::parse_options({"--speed=2", "--trace", "t", "--trace-all", "--raw-console"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->speed, 2.0);
    EXPECT_TRUE(parsed.options->trace_all);
    EXPECT_TRUE(parsed.options->raw_console);

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The missing value is named as the help names it, so each option has its own word. The last
    // two options are refused because the one they depend on is absent; --trace-all passed above,
    // where --trace came with it.
    const Case cases[] = {
        {{"--machine"}, "cdrwupd: --machine: missing its FILE"},
        {{"--dump"}, "cdrwupd: --dump: missing its DIR"},
        {{"--speed"}, "cdrwupd: --speed: missing its X|max"},
        {{"--budget"}, "cdrwupd: --budget: missing its SECONDS"},
        {{"--mashine", "pc.toml"}, "cdrwupd: --mashine: no such option (did you mean --machine?); see --help"},
        {{"--screen=yes"}, "cdrwupd: --screen: takes no value"},
        {{"--json"}, "cdrwupd: --json: only with --list-chips"},
        {{"--trace-all"}, "cdrwupd: --trace-all: only with --trace FILE"},
    };
    for (const Case& c : cases) {
        parsed = app::parse_options(c.args);
        EXPECT_FALSE(parsed.options) << c.args[0];
        EXPECT_EQ(parsed.status, 2);
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST(Options, HelpFitsEightyColumnsAndNamesEveryOption) {
    std::string help = app::usage();
    std::size_t start = 0;
    while (start < help.size()) {
        std::size_t end = help.find('\n', start);
        // The length leaves out the newline, so a line of exactly 80 characters passes. Every
        // line, the last one too, is measured up to its newline.
        EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
        start = end + 1;
    }
    for (const char* name : {"--list-chips", "--json", "--raw-console", "--trace-all", "--version", "ARGs after --"})
        EXPECT_NE(help.find(name), std::string::npos) << name;
    EXPECT_NE(help.find("1.5 GB"), std::string::npos);
    EXPECT_NE(help.find("real time when"), std::string::npos);
}

TEST(Pacer, TimeAtThePromptIsNotOwedToTheRun) {
    // The operator takes 300 ms; then 200 ms of virtual time must still take
    // at least about 200 ms of real time at speed 1.
    sim::Clock clock;
    app::Pacer pacer(clock, 1.0);
    pacer.waiting_for_keys();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pacer.keys_arrived();
    auto before = std::chrono::steady_clock::now();
    // Twenty steps of 10 ms make the 200 ms. The loop never calls the pacer, so the waiting has to
    // happen inside advance(). If the 300 ms at the prompt counted for the run, the virtual time
    // would already be covered and the loop would end at once.
    for (int i = 0; i < 20; ++i) clock.advance(10'000'000);
    auto took = std::chrono::steady_clock::now() - before;
    // Only a lower bound is checked, with 50 ms of slack, so a slow machine cannot fail it.
    EXPECT_GE(took, std::chrono::milliseconds(150));
}

class OutputFileTest : public ScratchDirTest {
protected:
    OutputFileTest() : ScratchDirTest("cdrw-output-") {}

    // Counts what is in the directory, which shows a temporary file without knowing its name.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
    }
};

TEST_F(OutputFileTest, TheOldFileStaysUntilTheCommitAndADiscardLeavesIt) {
    const std::string path = (dir / "report.json").string();
    std::ofstream(path) << "old";
    std::string problem;
    {
        // Leaving this block without a commit is the discard: the destructor must remove the
        // temporary and leave the old file alone.
        app::OutputFile file;
        ASSERT_TRUE(file.open("--report", path, problem)) << problem;
        file.write("new");
        EXPECT_EQ(host_run::slurp(path), "old");
        EXPECT_EQ(entries(), 2u);  // the temporary beside it
    }
    EXPECT_EQ(host_run::slurp(path), "old");
    EXPECT_EQ(entries(), 1u);

    app::OutputFile file;
    ASSERT_TRUE(file.open("--report", path, problem)) << problem;
    file.write("new");
    ASSERT_TRUE(file.commit(problem)) << problem;
    EXPECT_EQ(host_run::slurp(path), "new");
    // The commit leaves no temporary behind; the new text is found under the old name alone.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFileTest, WhatIsRefusedAndWhatIsWrittenThrough) {
    namespace fs = std::filesystem;
    fs::create_directory(dir / "folder");
    std::ofstream(dir / "target") << "target";
    fs::create_symlink("/dev/null", dir / "to-null");
    fs::create_symlink(dir / "target", dir / "to-target");
    fs::create_symlink(dir / "folder", dir / "to-folder");
    // A link someone else planted is not followed, even to a device.
    fs::create_symlink("/dev/null", dir / "planted");
    // lchown changes the link itself, not its target. It needs root to give a file away, so the
    // result is kept and decides what the last check expects.
    bool planted = lchown((dir / "planted").c_str(), 65534, 65534) == 0;
    const std::string d = dir.string();
    // With streams set, the path is one the user named and a link to a device is written through;
    // without it, a link at that name is simply replaced.
    struct Case {
        std::string path;
        bool streams;
        std::string problem;  // empty: written
    };
    // The order matters for to-folder: it is first refused as a folder while the link still
    // stands, and the later case without streams replaces that link with a file.
    const Case cases[] = {
        {d + "/folder", true, "--trace: \"" + d + "/folder\" is a folder"},
        {d + "/folder/", true, "--trace: \"" + d + "/folder/\" is a folder"},
        {d + "/missing/", true, "--trace: \"" + d + "/missing/\" names a folder, not a file"},
        {d + "/missing/t.txt", true, "--trace: \"" + d + "/missing/t.txt\" cannot be written (No such file or directory)"},
        {d + "/to-folder", true, "--trace: \"" + d + "/to-folder\" is a folder"},
        {"/dev/null", true, ""},
        {d + "/to-null", true, ""},     // a link the user named to a device is written through
        {d + "/to-target", true, ""},   // a link to a file is replaced
        {d + "/to-folder", false, ""},  // a name the host made up: any link there is replaced
        {d + "/planted", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.streams ? "" : " (no streams)"));
        app::OutputFile file;
        std::string problem;
        bool opened = file.open("--trace", c.path, problem, c.streams);
        EXPECT_EQ(problem, c.problem);
        // An empty problem and a successful open must go together, so a caller can rely on either.
        ASSERT_EQ(opened, c.problem.empty());
        if (!opened) continue;
        file.write("written");
        EXPECT_TRUE(file.commit(problem)) << problem;
    }
    // The link was replaced, not followed: its former target keeps its text and the new text is
    // under the link's name.
    EXPECT_EQ(host_run::slurp(dir / "target"), "target");
    EXPECT_EQ(host_run::slurp(dir / "to-target"), "written");
    EXPECT_TRUE(fs::is_symlink(dir / "to-null"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    // symlink_status looks at the name itself, so this holds only if the link is gone and a plain
    // file has taken its place; the folder it led to was checked just before.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "to-folder")));
    if (planted) EXPECT_EQ(host_run::slurp(dir / "planted"), "written");
    else EXPECT_TRUE(fs::is_symlink(dir / "planted"));  // not root: the link is the test's own
}

}  // namespace

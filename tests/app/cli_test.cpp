// The executable as an operator or a script uses it: options in, exit
// status, console stream, final screen, flash dumps, report and trace out.
#include <gtest/gtest.h>
#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/image_in_use.h"
#include "sim/chip_catalogue.h"
#include "tests/support/host_run.h"
#include "harness/scenario.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_run.h"

// Starts the updater as a child process and checks what it leaves behind: exit status, console
// text and files. Most tests go through the fixture's updater(), which returns the outcome, and
// then read the files the run was told to write in the scratch folder `dir`. Where the child must
// be watched or stopped midway, a test starts it on a pseudo-terminal or holds it at the drive
// prompt through an open pipe. Waiting for that prompt is what makes the timing of an answer or a
// kill meaningful. `environ` is declared here because posix_spawn takes the child's environment as
// an argument.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using host_run::bytes_of;
using host_run::Outcome;
using host_run::quote;
using host_run::slurp;

class Cli : public ScratchDirTest {
protected:
    Cli() : ScratchDirTest("cdrw-cli-") {}

    // Runs the executable with standard input from `input` and standard
    // output and error into files, as a script would.
    Outcome updater(const std::vector<std::string>& args, const std::string& input = "") {
        return host_run::run(CDRW_UPDATER, args, dir, input);
    }

    // Reads the file anew on each call, so it belongs after a run that was given --report with
    // exactly this path. Text that is no JSON makes parse throw, which gtest counts as a failure.
    nlohmann::json report() { return nlohmann::json::parse(slurp(dir / "report.json")); }
};

const std::string kBanner = "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation. \n";
// There is no newline at the end, so a test can append the typed key: kPrompt + "2\n" is found
// only if the key was echoed right behind the prompt.
const std::string kPrompt = "( q : quit ) : ";

TEST_F(Cli, BadOptionEndsWithStatus2AndOneLine) {
    Outcome outcome = updater({"--speed", "slow"});
    EXPECT_EQ(outcome.status, 2);
    // Empty output shows that the option was refused before the program printed its banner.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "cdrwupd: --speed: \"slow\" is neither a positive number nor max\n");
}

TEST_F(Cli, ProgramArgumentsAfterTheSeparatorSetItsArgumentCount) {
    // 15 arguments and the program name: the drive choice runs.
    std::vector<std::string> args{"--keys", "q\\r", "--"};
    // With the program name this makes an argument count of 16, the highest that still reaches the
    // prompt; the push further down makes it 17.
    for (int i = 0; i < 15; ++i) args.push_back("x");
    Outcome outcome = updater(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(kPrompt), std::string::npos) << outcome.out;

    // One more and it ends after the banner; --screen adds the final screen,
    // its rows without trailing blanks.
    args.push_back("x");
    // The option has to go in front: anything after "--" would count as one more program argument
    // instead.
    args.insert(args.begin(), "--screen");
    outcome = updater(args);
    // Ending early is no error. The banner is expected twice below, once from the console stream
    // and once from the final screen.
    EXPECT_EQ(outcome.status, 0);
    // Off a terminal the console comes as finished lines, trailing blanks dropped.
    EXPECT_EQ(outcome.out, "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation.\n"
                           "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation.\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(Cli, UpgradeOfTheDemoDriveWithDumpsAndReport) {
    // The C++ literal "1\\r" passes a backslash and an r, not a carriage return; making a key of
    // them is left to --keys. Only one choice is given, so the program finds its input ended when
    // it asks again.
    Outcome outcome = updater({"--keys", "1\\r", "--dump", (dir / "dumps").string(), "--report",
                               (dir / "report.json").string()});
    // This is an ASSERT because the checks below read files the run has to have written; the run's
    // error text is shown if it failed.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(kPrompt + "1\n"), std::string::npos);  // the typed key echoed
    // The spinner is drawn over in place: the lines end as the screen shows them.
    EXPECT_NE(outcome.out.find("\nCheck IDE #1 ok.\nCheck IDE #2 ok.\n"), std::string::npos) << outcome.out;

    // One dump per cdrw drive: the chosen one holds the packed firmware, the
    // other still its old firmware.
    EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), scenario::packed_firmware());
    std::vector<std::uint8_t> untouched = bytes_of(dir / "dumps" / "drive3.bin");
    // 262144 bytes are 256 * 1024, the whole flash of a 256 KB chip.
    EXPECT_EQ(untouched.size(), 262144u);
    EXPECT_NE(untouched, scenario::packed_firmware());
    // Positions 0 and 2 are the disk and the CD-ROM drive, which get no dump.
    EXPECT_FALSE(fs::exists(dir / "dumps" / "drive0.bin"));
    EXPECT_FALSE(fs::exists(dir / "dumps" / "drive2.bin"));

    nlohmann::json r = report();
    EXPECT_EQ(r["exit_status"], 0);
    EXPECT_EQ(r["hang"], false);
    EXPECT_EQ(r["heap_blocks_not_freed"], 0);
    EXPECT_EQ(r["schema_version"], 2);
    EXPECT_EQ(r["program_version"], "Ver 1.1");
    EXPECT_EQ(r["image"]["source"], "built-in");
    // A SHA-256 has 32 bytes, so 64 hex digits.
    EXPECT_EQ(r["image"]["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(r["firmware"], CDRW_PACKED_FIRMWARE);
    // The comparison covers the order too: dumps are listed by position. Two plain strings in
    // braces make a JSON array; nlohmann would build an object only if each element were itself a
    // pair starting with a string.
    EXPECT_EQ(r["dumps"], (nlohmann::json{(dir / "dumps" / "drive1.bin").string(), (dir / "dumps" / "drive3.bin").string()}));
    EXPECT_GT(r["virtual_time_s"].get<double>(), 0.0);
    // The size must be settled before indexing: on a non-const array nlohmann's operator[] fills
    // missing places with nulls instead of failing.
    ASSERT_EQ(r["drives"].size(), 4u);
    const nlohmann::json& chosen = r["drives"][1];
    EXPECT_EQ(chosen["position"], 1);
    EXPECT_EQ(chosen["type"], "cdrw");
    EXPECT_EQ(chosen["chip"], "SST(SST39SF020)");
    // The expected row is looked up rather than written as a number, so chips can be added to the
    // table without touching this test.
    EXPECT_EQ(chosen["chip_table_row"], sim::find_chip("SST39SF020"));
    EXPECT_EQ(chosen["vendor"], "VORN");
    EXPECT_EQ(chosen["revision_before"], "Y.1W");
    EXPECT_EQ(chosen["outcome"], "upgraded");
    // Only the length is fixed here, four characters, not the value.
    EXPECT_EQ(chosen["checksum"].get<std::string>().size(), 4u);
    EXPECT_EQ(chosen["in_upgrade_mode"], false);
    EXPECT_EQ(chosen["holds_packed_image"], true);
    EXPECT_GT(chosen["operations"]["byte_programs"].get<int>(), 0);
    EXPECT_GT(chosen["operations"]["reads"].get<int>(), 0);
    const nlohmann::json& other = r["drives"][3];
    EXPECT_EQ(other["chip"], "WINBOND(W29C020CP)");
    EXPECT_EQ(other["holds_packed_image"], false);
    // This chip is written by pages while the chosen one is written by bytes, so page_writes is
    // the counter that would move if the wrong drive were programmed.
    EXPECT_EQ(other["operations"]["page_writes"], 0);
    EXPECT_EQ(other["outcome"], "untouched");  // the second cycle's input had ended
    EXPECT_EQ(r["drives"][0]["type"], "disk");
    EXPECT_TRUE(r["drives"][0]["chip"].is_null());
    EXPECT_EQ(r["drives"][2]["type"], "cdrom");
}

TEST_F(Cli, TraceHasOneLinePerPortAccess) {
    // With --trace-all the flash window's accesses get lines of their own too. Without it they are
    // only summed up in a note, and the line count below would not match the report.
    Outcome outcome = updater({"--keys", "q\\r", "--trace", (dir / "trace.txt").string(), "--trace-all",
                               "--report", (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string trace = slurp(dir / "trace.txt");
    std::size_t lines = 0;
    // The comparison yields 0 or 1, so this counts newlines; the last trace line needs its newline
    // as well to be counted.
    for (char c : trace) lines += c == '\n';
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(lines, report()["port_accesses"].get<std::size_t>());
    EXPECT_NE(trace.find("IDE1"), std::string::npos);
}

TEST_F(Cli, KeysFromStandardInput) {
    // The DVD-ROM drive: listed second, and its revision does not fit.
    Outcome outcome = updater({}, "2\n");
    // Refusing a drive whose revision does not fit is a normal end, not a failure of the run.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(kPrompt + "2\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("The Firmware Version is different"), std::string::npos);
}

TEST_F(Cli, HangEndsWithStatus3AndIsReported) {
    // The upgrade takes far longer than one virtual second.
    Outcome outcome = updater({"--keys", "1\\r", "--budget", "1", "--report", (dir / "report.json").string()});
    // A hang has a status of its own, apart from 2 for refused options and 4 for a PC that cannot
    // be built.
    EXPECT_EQ(outcome.status, 3);
    // rfind with position 0 can match only at the very start, so this is a starts-with test that
    // does not search the rest.
    EXPECT_EQ(outcome.err.rfind("cdrwupd: hang: ", 0), 0u) << outcome.err;
    // The first newline is also the last character, so the message is exactly one line. An empty
    // text would pass this comparison, but the check above has already failed it.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
    // The report is written even though the run was cut off, and it shows the drive without the
    // complete new firmware.
    nlohmann::json r = report();
    EXPECT_EQ(r["hang"], true);
    EXPECT_EQ(r["exit_status"], 3);
    EXPECT_EQ(r["drives"][1]["holds_packed_image"], false);
}

// A terminal on both ends: the screen is drawn live, the terminal does not
// echo while the run reads keys, and its echo is back afterwards.
using terminal_run::Pty;
using terminal_run::terminal_rows;

TEST_F(Cli, OnATerminalTheScreenIsDrawnLiveWithoutTerminalEcho) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.echo());
    // The loop below reads until nothing is left. On a blocking descriptor that last read would
    // wait for more output, and the deadline would not be looked at.
    fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The slave end becomes the child's input, output and error, so the child finds a terminal on
    // all three.
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, pty.slave(), fd);
    // The child has no use for the master end, which stays with the test as the operator's side.
    posix_spawn_file_actions_addclose(&actions, pty.master());
    std::string path = CDRW_UPDATER;
    char screen_flag[] = "--screen";
    // posix_spawn wants pointers to non-const char, hence the local array and path.data() instead
    // of string literals. The null pointer ends the list.
    char* argv[] = {path.data(), screen_flag, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Every wait is bounded: a run that never gets there fails the test.
    std::string stream;
    bool answered = false;
    // This starts as true so that a run which never shows the prompt also fails the echo check
    // after the loop.
    bool echo_at_prompt = true;
    // A negative value means the child has not been reaped yet.
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Each pass waits up to 50 ms, drains the output, and only then looks for the prompt or the
    // child's end. Once the child is reaped, one more pass collects what it wrote between the last
    // drain and its exit.
    for (;;) {
        pollfd fd{pty.master(), POLLIN, 0};
        // The result is not needed: on a timeout the read that follows simply finds nothing.
        poll(&fd, 1, 50);
        char chunk[4096];
        ssize_t got;
        while ((got = read(pty.master(), chunk, sizeof chunk)) > 0) stream.append(chunk, static_cast<std::size_t>(got));
        if (status >= 0) break;  // drained after the end
        if (!answered && stream.find(kPrompt) != std::string::npos) {
            // Echo has to be sampled before the answer is written, while the run is surely still
            // reading keys; afterwards it may end and restore the terminal at any moment.
            echo_at_prompt = pty.echo();
            ASSERT_EQ(write(pty.master(), "2\n", 2), 2);
            answered = true;
        }
        int raw = 0;
        // Exit statuses lie between 0 and 255, so 1000 marks a death by signal without being
        // mistaken for one, and as it is not negative it still ends the loop.
        if (waitpid(child, &raw, WNOHANG) == child) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000;
        if (std::chrono::steady_clock::now() > deadline) {
            // The child is killed and reaped before FAIL leaves the test, so no stray process
            // remains.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            FAIL() << "the run did not end; output so far:\n" << stream;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(echo_at_prompt);
    // The settings belong to the terminal, not to the child, so they can still be asked for after
    // it has exited.
    EXPECT_TRUE(pty.echo());
    EXPECT_EQ(status, 0);

    // The live drawing fills the top 25 rows; --screen then prints the
    // model's text below it. The two must agree.
    std::vector<std::string> rows = terminal_rows(stream, 60);
    std::string drawn;
    for (int row = 0; row < 25; ++row) drawn += rows[static_cast<std::size_t>(row)] + "\n";
    std::string printed;
    // Rows count from 0, so the screen takes 0 to 24 and the printed copy starts at 25.
    std::size_t row = 25;
    for (; row < rows.size() && rows[row].rfind("Summary", 0) != 0; ++row) printed += rows[row] + "\n";
    // If no summary was found, `row` equals rows.size() and this stops the test before rows[row +
    // 1] reads past the end.
    ASSERT_LT(row + 1, rows.size()) << "no summary below the screen";
    EXPECT_EQ(rows[row + 1], "  2 ch2 master  VORN    DVD-ROM DV-516  D.2A  refused: revision does not fit");
    while (drawn.size() >= 2 && drawn.ends_with("\n\n")) drawn.pop_back();
    while (printed.size() >= 2 && printed.ends_with("\n\n")) printed.pop_back();
    EXPECT_NE(drawn.find("The Firmware Version is different"), std::string::npos) << drawn;
    // Both texts were cut back to one closing newline above, so a differing number of empty rows
    // at the bottom does not matter.
    EXPECT_EQ(drawn, printed);
}

// On a terminal taller than the screen each drive's result stays in sight
// below it, though the next cycle clears the screen for its choice; at the
// end it gives way to the summary, which has it too.
TEST_F(Cli, OnATallTerminalEachResultStaysBelowTheScreen) {
    terminal_run::Run run = terminal_run::run(CDRW_UPDATER, {"--keys", "1\\r3\\r"}, 40);
    ASSERT_EQ(run.status, 0) << run.stream;
    // The inner search finds the first prompt and the outer one starts a character later. With no
    // prompt at all, npos + 1 wraps to 0, the outer search fails as well, and the ASSERT below
    // catches it.
    std::size_t second_prompt = run.stream.find(kPrompt, run.stream.find(kPrompt) + 1);
    ASSERT_NE(second_prompt, std::string::npos) << run.stream;

    // The text stops before the checksum's digits; the length check further down allows exactly
    // four more characters and nothing behind them.
    const std::string result = "  1 ch1 slave  VORN    CD-RW RW-8432  Y.1W  upgraded, checksum ";
    // Replaying the stream only up to the second prompt gives the terminal as the operator saw it
    // at that question, before the second answer.
    std::vector<std::string> asking = terminal_rows(run.stream.substr(0, second_prompt + kPrompt.size()), 40);
    // The first drive's success message must be gone from the screen area, which proves that the
    // line found below it is the separate result list.
    for (int row = 0; row < 25; ++row) EXPECT_EQ(asking[static_cast<std::size_t>(row)].find("Finished!("), std::string::npos);
    EXPECT_EQ(asking[25], "");
    EXPECT_EQ(asking[26], "So far (position, model, revision before, outcome):");
    ASSERT_EQ(asking[27].rfind(result, 0), 0u) << asking[27];
    EXPECT_EQ(asking[27].size(), result.size() + 4);
    EXPECT_EQ(asking[28], "");

    std::vector<std::string> last = terminal_rows(run.stream, 40);
    // The summary begins at row 25, one row higher than the "So far" heading at 26. Its first
    // result therefore lands on that heading's row and must read the same as the earlier line.
    EXPECT_EQ(last[25], "Summary (position, model, revision before, outcome):");
    EXPECT_EQ(last[26], asking[27]);
    // Nothing of the interim list may show through under the summary.
    for (const std::string& row : last) EXPECT_EQ(row.rfind("So far", 0), std::string::npos) << row;
}

}  // namespace

namespace {

// The machine-file example of the README, as a new user would copy it.
std::string readme_machine_example() {
    std::string readme = slurp(fs::path(CDRW_SOURCE_DIR) / "README.md");
    std::size_t section = readme.find("### Machine files");
    // Searching from the section heading skips TOML blocks that come earlier in the README. If the
    // heading is missing, `section` is npos and this search fails too.
    std::size_t start = readme.find("```toml\n", section);
    // "```toml\n" is 3 + 4 + 1 = 8 characters, so start + 8 is the first character of the example.
    // A wrapped value from a failed search is harmless, as the next line tests all three
    // positions.
    std::size_t end = readme.find("```", start + 8);
    if (section == std::string::npos || start == std::string::npos || end == std::string::npos) return "";
    return readme.substr(start + 8, end - start - 8);
}

TEST_F(Cli, TheReadmesMachineFileExampleUpgradesItsDrive) {
    std::string example = readme_machine_example();
    // The helper returns an empty string when the example cannot be found, and this turns that
    // into a clear message instead of a puzzling run.
    ASSERT_NE(example.find("[[drive]]"), std::string::npos) << "no machine-file example in the README";
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before the updater opens it.
    std::ofstream(dir / "pc.toml") << example;
    Outcome outcome = updater({"--machine", (dir / "pc.toml").string(), "--keys", "1\\n"});
    EXPECT_EQ(outcome.status, 0) << outcome.out;
    EXPECT_EQ(outcome.err, "");  // no warning either: its layout is the chip's own
    EXPECT_NE(outcome.out.find("Finished!("), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("  upgraded, checksum "), std::string::npos) << outcome.out;
}

TEST_F(Cli, ALayoutUnlikeTheChipsOwnWarnsUnlessMeant) {
    // The sizes add up to 128 + 96 + 8 + 8 + 16 = 256 KB, the chip's real capacity, so the layout
    // is the only thing to warn about.
    const std::string drive = "[[drive]]\nposition = 1\ntype = \"cdrw\"\nrevision = \"Y.1W\"\nchip = \"SST39SF020\"\n"
                              "sectors_kb = [128, 96, 8, 8, 16]\n";
    std::ofstream(dir / "odd.toml") << drive;
    std::ofstream(dir / "meant.toml") << drive + "sectors_kb_mismatch = true\n";
    // The flag is accepted in the drive's faults table as well as directly in the drive.
    std::ofstream(dir / "meant_as_older_files_say.toml") << drive + "[drive.faults]\nsectors_kb_mismatch = true\n";
    // The chip's own layout, written out in full: 64 sectors of 4 KB, again 256 KB. Stating it
    // must not bring a warning.
    std::ofstream(dir / "uniform.toml") << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nchip = \"SST39SF020\"\n"
                                           "sectors_kb = [" + [] {
                                               std::string list;
                                               // The first number goes without a comma, giving "4,
                                               // 4, 4" and so on.
                                               for (int i = 0; i < 64; ++i) list += i ? ", 4" : "4";
                                               return list;
                                           }() + "]\n";
    Outcome odd = updater({"--machine", (dir / "odd.toml").string(), "--keys", "q\\r"});
    EXPECT_EQ(odd.status, 0);  // the run goes on
    // drive[0] counts the entries in the file from 0 and has nothing to do with the drive's
    // position, which is 1 here.
    EXPECT_EQ(odd.err, "cdrwupd: warning: " + (dir / "odd.toml").string() +
                           ": drive[0].sectors_kb: [128, 96, 8, 8, 16] is not SST(SST39SF020)'s own layout "
                           "[4, 4, 4, 4, ... (64 sectors)]; set sectors_kb_mismatch = true if that is on "
                           "purpose\n");
    // A boot-block part's real layout, as the chip table knows it, is its own.
    std::ofstream(dir / "boot-block.toml") << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nchip = \"A29002L\"\n"
                                              "sectors_kb = [16, 8, 8, 32, 64, 64, 64]\n";
    // The boot-block sizes also add up to 256 KB: 16 + 8 + 8 + 32 + 3 * 64. They differ from each
    // other yet stay quiet, so uneven sectors alone do not cause the warning.
    for (const char* quiet : {"meant.toml", "meant_as_older_files_say.toml", "uniform.toml", "boot-block.toml"}) {
        Outcome outcome = updater({"--machine", (dir / quiet).string(), "--keys", "q\\r"});
        EXPECT_EQ(outcome.status, 0) << quiet;
        EXPECT_EQ(outcome.err, "") << quiet;
    }
}

// A drive that ignores the leave command is upgraded but still in upgrade
// mode when the run ends: its summary line and its choice in the report say
// so; a drive that obeys says nothing of the kind.
TEST_F(Cli, ADriveLeftInUpgradeModeIsSaidToBeSo) {
    // Both passes use the same file names; each one overwrites the machine file and the report of
    // the pass before.
    for (bool ignores : {false, true}) {
        std::ofstream(dir / "pc.toml") << "[[drive]]\nposition = 1\ntype = \"cdrw\"\nrevision = \"Y.1W\"\n"
                                          "chip = \"SST39SF020\"\n[drive.faults]\nignore_leave = "
                                       << (ignores ? "true" : "false") << "\n";
        Outcome outcome = updater({"--machine", (dir / "pc.toml").string(), "--keys", "1\\r", "--report",
                                   (dir / "report.json").string()});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::size_t line = outcome.out.find("  1 ch1 slave  ");
        ASSERT_NE(line, std::string::npos) << outcome.out;
        // Cuts out just this drive's line, so a phrase elsewhere in the output cannot satisfy the
        // checks below.
        std::string summary = outcome.out.substr(line, outcome.out.find('\n', line) - line);
        EXPECT_NE(summary.find("upgraded, checksum "), std::string::npos) << summary;
        // Comparing with `ignores` tests both directions: the phrase must be there for the faulty
        // drive and absent for the obedient one.
        EXPECT_EQ(summary.find("still in upgrade mode") != std::string::npos, ignores) << summary;
        nlohmann::json r = report();
        // Both indexes are 0 because the machine has one drive and it was chosen once, although
        // its position is 1.
        EXPECT_EQ(r["choices"][0]["in_upgrade_mode"], ignores);
        EXPECT_EQ(r["drives"][0]["in_upgrade_mode"], ignores);
    }
}

TEST_F(Cli, OutputPathsAreCheckedBeforeTheRunAndLateFailuresKeepTheStatus) {
    // A plain file standing where --dump expects a folder.
    std::ofstream(dir / "a-file") << "x";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--dump", (dir / "missing" / "dumps").string()},
         "cdrwupd: --dump: \"" + (dir / "missing" / "dumps").string() +
             "\" cannot be made: its parent folder does not exist\n"},
        {{"--dump", (dir / "a-file").string()}, "cdrwupd: --dump: \"" + (dir / "a-file").string() + "\" is not a folder\n"},
        {{"--report", (dir / "missing" / "r.json").string()},
         "cdrwupd: --report: \"" + (dir / "missing" / "r.json").string() + "\" cannot be written (No such file or directory)\n"},
        {{"--trace", (dir / "missing" / "t.txt").string()},
         "cdrwupd: --trace: \"" + (dir / "missing" / "t.txt").string() + "\" cannot be written (No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // These keys would start an upgrade if the path check let the run through, so empty output
        // really means that nothing ran.
        args.insert(args.end(), {"--keys", "1\\r"});
        Outcome outcome = updater(args);
        EXPECT_EQ(outcome.status, 2) << c.args[0];
        EXPECT_EQ(outcome.out, "") << c.args[0];  // refused before the run
        EXPECT_EQ(outcome.err, c.error);
    }
    // A refused path must not leave its missing parent folder behind.
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The last folder alone is made.
    EXPECT_EQ(updater({"--dump", (dir / "dumps").string(), "--keys", "q\\r"}).status, 0);
    EXPECT_TRUE(fs::exists(dir / "dumps" / "drive1.bin"));

    // A report that cannot be written in full: told, and the program's status stands.
    if (fs::exists("/dev/full")) {
        Outcome outcome = updater({"--report", "/dev/full", "--keys", "7\\r"});
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "cdrwupd: --report: \"/dev/full\" could not be written in full (No space left on device)\n");
    }
}

TEST_F(Cli, ChipTableAsTextAndJson) {
    Outcome text = updater({"--list-chips"});
    EXPECT_EQ(text.status, 0);
    // The column spacing is part of the expectation, so changing a column's width breaks this
    // test.
    EXPECT_NE(text.out.find("1    SST(SST39SF020)           0xBF   0xB6    256      4          byte program  by sector"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("WINBOND(W29C020CP)        0xDA   0x45    256      -          page write    none"),
              std::string::npos);
    Outcome json = updater({"--list-chips", "--json"});
    nlohmann::json rows = nlohmann::json::parse(json.out);
    // The JSON has one row per catalogue entry in catalogue order; that is why the index from
    // find_chip can be used on it directly.
    ASSERT_EQ(rows.size(), sim::chip_catalogue().size());
    const nlohmann::json& hyundai = rows[static_cast<std::size_t>(sim::find_chip("HY29F002T"))];
    // JSON gives codes as numbers and sector sizes in bytes, so 64 KB appear as 65536, where the
    // text table shows hex codes and KB.
    EXPECT_EQ(hyundai["maker_code"], 0xAD);
    EXPECT_EQ(hyundai["sector_bytes"], 65536);
    EXPECT_EQ(hyundai["erase"], "whole chip");
    EXPECT_EQ(hyundai["write_method"], "byte program");
}

TEST_F(Cli, VersionNamesTheImageInUse) {
    Outcome outcome = updater({"--version"});
    EXPECT_EQ(outcome.status, 0);
    // Only the start is compared, which leaves the version number behind the name free to change.
    EXPECT_EQ(outcome.out.rfind("cdrwupd ", 0), 0u);
    EXPECT_NE(outcome.out.find("program: CDRW Firmware Update Program Ver 1.1\n"), std::string::npos);
    // The built-in image is the packed firmware, byte for byte.
    EXPECT_NE(outcome.out.find("SHA-256 " + app::sha256_hex(scenario::packed_firmware())), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("for revisions Y.*W"), std::string::npos) << outcome.out;
}

TEST_F(Cli, TraceLeavesTheFlashWindowOutUnlessAskedFor) {
    Outcome outcome = updater({"--keys", "1\\r", "--trace", (dir / "trace.txt").string(), "--report",
                               (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string trace = slurp(dir / "trace.txt");
    std::size_t lines = 0, skipped = 0, notes = 0;
    // Walks the trace line by line and relies on the last line ending in a newline too, since
    // `start` moves on from the newline just found.
    for (std::size_t start = 0; start < trace.size();) {
        std::size_t end = trace.find('\n', start);
        std::string line = trace.substr(start, end - start);
        if (line.rfind("# ", 0) == 0) {
            ++notes;
            // The note begins with the number of accesses left out. stoull stops at the first
            // character that is no digit, so "# 500 ..." would add 500.
            skipped += std::stoull(line.substr(2));
        } else {
            ++lines;
        }
        start = end + 1;
    }
    EXPECT_EQ(notes, 1u);
    EXPECT_GT(skipped, 100 * lines);  // the window traffic is nearly all of it
    // Traced and skipped accesses together must account for all port accesses in the report, so
    // none is lost or counted twice.
    EXPECT_EQ(lines + skipped, report()["port_accesses"].get<std::size_t>());
    EXPECT_NE(outcome.out.find("  trace: " + (dir / "trace.txt").string()), std::string::npos);
}

}  // namespace

namespace {

// A run that waits at the drive prompt, its standard input a pipe held open
// until end() closes it or sends a signal.
class HeldRun {
public:
    HeldRun(std::vector<std::string> args, const fs::path& dir, const std::string& name) : out_(dir / (name + ".out")) {
        int input[2];
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        // The child must give up its copy of the write end. Otherwise the pipe would stay open
        // after end() closes the parent's copy, and the child would not see its input end.
        posix_spawn_file_actions_addclose(&actions, input[1]);
        // Output goes to a file so that at_prompt() can read it again and again while the child is
        // still running.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::string path = CDRW_UPDATER;
        // The path is inserted before any pointer is taken, because inserting moves the strings
        // and would leave pointers in `argv` dangling.
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&child_, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent keeps only the write end, which holds the child at its prompt for as long as
        // it stays open.
        close(input[0]);
        input_ = input[1];
    }
    ~HeldRun() {
        // After end() child_ is -1, and the test is needed: kill() with a pid of -1 would signal
        // every process this user may signal.
        if (child_ > 0) end(SIGKILL);
    }
    // A copy would kill and reap the same child and close the same descriptor a second time.
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    // Bounded: false when the prompt never came.
    bool at_prompt() {
        // Looks every 10 ms for up to 60 seconds.
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
            if (slurp(out_).find(kPrompt) != std::string::npos) return true;
        return false;
    }
    // Ends the input, or sends `signal`; the raw wait status.
    int end(int signal = 0) {
        // The signal goes out before the pipe is closed; the other way round the child could see
        // its input end and finish normally, writing its outputs.
        if (signal) kill(child_, signal);
        close(input_);
        int raw = -1;
        // Waits without a limit, counting on the child to end once its input is closed or it is
        // killed.
        waitpid(child_, &raw, 0);
        child_ = -1;
        return raw;
    }

private:
    fs::path out_;
    pid_t child_ = -1;
    int input_ = -1;
};

// The names in a folder, without the host_run files.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // Hidden names are listed too, so a leftover temporary file shows up whatever it is called.
    // The set makes the order of the directory irrelevant.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(Cli, AnExistingOutputStaysAsItWasUntilTheRunEnds) {
    // The outputs get a folder of their own, so the files that capture the child's console do not
    // show up in names_in().
    fs::path out = dir / "out";
    fs::create_directory(out);
    const std::string report = (out / "report.json").string(), trace = (out / "trace.txt").string();
    std::ofstream(report) << "old report";
    std::ofstream(trace) << "old trace";
    const std::vector<std::string> outputs{"--report", report, "--trace", trace, "--keys", "q\\r"};
    auto with = [&outputs](std::vector<std::string> args) {
        args.insert(args.end(), outputs.begin(), outputs.end());
        return args;
    };

    // A check that fails after the report's and the trace's own.
    Outcome refused = updater(with({"--dump", report + "/dumps"}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    // A PC that cannot be built: QEMU is not to be found.
    Outcome no_qemu = host_run::run("env PATH=/nonexistent " + std::string(CDRW_UPDATER), with({"--qemu"}), dir);
    EXPECT_EQ(no_qemu.status, 4) << no_qemu.err;
    EXPECT_EQ(slurp(report), "old report");
    EXPECT_EQ(slurp(trace), "old trace");
    EXPECT_EQ(names_in(out), (std::set<std::string>{"report.json", "trace.txt"}));  // no temporary left either

    // A run killed at the prompt cannot clean up, but what was there stays.
    HeldRun killed({"--report", report, "--trace", trace}, dir, "killed");
    // Without this wait the kill could strike before the run had touched its output paths, and the
    // test would prove nothing.
    ASSERT_TRUE(killed.at_prompt());
    killed.end(SIGKILL);
    EXPECT_EQ(slurp(report), "old report");
    EXPECT_EQ(slurp(trace), "old trace");
}

// How many choices the report at `path` holds; a failure when it is no JSON.
std::size_t report_choices(const std::string& path) {
    // With exceptions turned off, bad text yields a discarded value, which the helper reports
    // together with the path.
    nlohmann::json r = nlohmann::json::parse(slurp(path), nullptr, false);
    if (r.is_discarded()) {
        ADD_FAILURE() << path << " is no JSON";
        // No caller expects 99, so its own comparison fails as well.
        return 99;
    }
    return r["choices"].size();
}

TEST_F(Cli, TwoRunsWithOneReportLeaveTheLastOneWhole) {
    const std::string report = (dir / "report.json").string();
    // The order is the point: this run starts first and ends last, with a complete second run in
    // between.
    HeldRun waiting({"--report", report}, dir, "waiting");
    ASSERT_TRUE(waiting.at_prompt());
    // Meanwhile an upgrade writes its longer report there.
    Outcome upgrade = updater({"--keys", "1\\r", "--report", report});
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_EQ(report_choices(report), 1u);
    // No signal is given, so the closed pipe is a normal end of input and the run finishes with
    // status 0.
    int raw = waiting.end();
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    // The last report is the shorter one. Had it been written over the longer text without cutting
    // it off, the remainder would make the JSON invalid.
    EXPECT_EQ(report_choices(report), 0u);  // the waiting run's, whole
}

TEST_F(Cli, OutputsMayNotLandOnEachOtherOrOnInputs) {
    const std::string d = dir.string();
    fs::create_directory(dir / "dumps");
    host_run::write_bytes(dir / "fw.bin", scenario::packed_firmware());
    // A second name for the same file, which a comparison of paths alone would not notice.
    fs::create_hard_link(dir / "fw.bin", dir / "fw-link.bin");
    // Works on a copy, so the real release file is not put at risk by the cases below.
    fs::copy_file(CDRW_RELEASE_FILE, dir / "release.bin");
    // A filler unlike the packed firmware, so that any overwriting of the flash file would show.
    std::vector<std::uint8_t> old(262144, 0x5A);
    host_run::write_bytes(dir / "dumps" / "drive1.bin", old);
    // The flash path is relative and is taken from the machine file's folder, as the full path in
    // the expected message shows.
    const std::string machine = "[[drive]]\nposition = 1\ntype = \"cdrw\"\nrevision = \"Y.1W\"\nchip = \"SST39SF020\"\n"
                                "flash = \"dumps/drive1.bin\"\n";
    std::ofstream(dir / "pc.toml") << machine;
    std::vector<std::uint8_t> release = bytes_of(dir / "release.bin");

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // Only collisions with an input carry this ending; two clashing outputs do without it.
    const std::string input = ", an input of the run\n";
    // out.json does not exist in these cases, so paths such as "/./dumps/../out.json" must be
    // resolved to be matched, while the hard link can only be recognised as the same file. For
    // --dump the individual files count, not the folder: the last case clashes on drive3.bin
    // alone.
    const Case cases[] = {
        {{"--report", d + "/out.json", "--trace", d + "/out.json"},
         "cdrwupd: --trace: \"" + d + "/out.json\" is the same file as --report \"" + d + "/out.json\"\n"},
        {{"--report", d + "/out.json", "--trace", d + "/./dumps/../out.json"},
         "cdrwupd: --trace: \"" + d + "/./dumps/../out.json\" is the same file as --report \"" + d + "/out.json\"\n"},
        {{"--report", d + "/out.json", "--backup", d + "/out.json"},
         "cdrwupd: --backup: \"" + d + "/out.json\" is the same file as --report \"" + d + "/out.json\"\n"},
        {{"--firmware", d + "/fw.bin", "--report", d + "/fw-link.bin"},
         "cdrwupd: --report: \"" + d + "/fw-link.bin\" is the same file as --firmware \"" + d + "/fw.bin\"" + input},
        {{"--firmware", d + "/fw.bin", "--trace", d + "/fw.bin"},
         "cdrwupd: --trace: \"" + d + "/fw.bin\" is the same file as --firmware \"" + d + "/fw.bin\"" + input},
        {{"--machine", d + "/pc.toml", "--report", d + "/pc.toml"},
         "cdrwupd: --report: \"" + d + "/pc.toml\" is the same file as --machine \"" + d + "/pc.toml\"" + input},
        {{"--image", d + "/release.bin", "--report", d + "/release.bin"},
         "cdrwupd: --report: \"" + d + "/release.bin\" is the same file as --image \"" + d + "/release.bin\"" + input},
        {{"--machine", d + "/pc.toml", "--dump", d + "/dumps"},
         "cdrwupd: --dump: \"" + d + "/dumps/drive1.bin\" is the same file as the flash file of position 1 in --machine \"" +
             d + "/dumps/drive1.bin\"" + input},
        {{"--report", d + "/dumps/drive3.bin", "--dump", d + "/dumps"},
         "cdrwupd: --dump: \"" + d + "/dumps/drive3.bin\" is the same file as --report \"" + d + "/dumps/drive3.bin\"\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--keys", "1\\r"});
        Outcome outcome = updater(args);
        EXPECT_EQ(outcome.status, 2) << c.error;
        EXPECT_EQ(outcome.out, "") << c.error;
        EXPECT_EQ(outcome.err, c.error);
    }
    EXPECT_EQ(bytes_of(dir / "fw.bin"), scenario::packed_firmware());
    EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), old);
    EXPECT_EQ(bytes_of(dir / "release.bin"), release);
    EXPECT_EQ(slurp(dir / "pc.toml"), machine);
    // One name left means that no refused run put a dump or a temporary file there.
    EXPECT_EQ(names_in(dir / "dumps"), std::set<std::string>{"drive1.bin"});
    EXPECT_FALSE(fs::exists(dir / "out.json"));
}

TEST_F(Cli, ALinkPlantedInTheDumpFolderIsReplacedNotFollowed) {
    fs::create_directory(dir / "dumps");
    std::ofstream(dir / "precious") << "precious";
    // One link leads to a real file and the other to nothing. Following the first would overwrite
    // "precious", and following the second would create "nowhere".
    fs::create_symlink(dir / "precious", dir / "dumps" / "drive1.bin");
    fs::create_symlink(dir / "nowhere", dir / "dumps" / "drive3.bin");
    Outcome outcome = updater({"--keys", "q\\r", "--dump", (dir / "dumps").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(slurp(dir / "precious"), "precious");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    for (const char* name : {"drive1.bin", "drive3.bin"}) {
        // symlink_status looks at the name itself; plain status would follow a link and call its
        // target a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "dumps" / name))) << name;
        EXPECT_EQ(fs::file_size(dir / "dumps" / name), 262144u) << name;
    }
}

// A tmpfs of its own, unmounted when the test ends.
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directory(at);
        // Mounting needs privileges, so a failure is only remembered here, with its reason, and
        // the test decides to skip.
        if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k") == 0) mounted_ = true;
        else why_ = std::strerror(errno);
    }
    ~SmallDisk() {
        // MNT_DETACH takes the mount out of the tree even if something still uses it. As a local
        // of the test this object goes before the fixture does, so the scratch folder is an
        // ordinary one again by then.
        if (mounted_) umount2(at_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Fills it to the last byte.
    void fill() {
        int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char> block(4096, 'f');
        // Whole blocks first for speed, then single bytes until not even one fits. The empty loop
        // bodies are intended, as the writes happen in the conditions.
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string why_;
};

TEST_F(Cli, AFullDiskLeavesNoPartOfAnOutputAndSaysWhy) {
    SmallDisk disk(dir / "small");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (root only): " << disk.why();
    const fs::path small = dir / "small";
    // The old report and the dump folder must be in place before the disk is filled, since
    // afterwards there is no room for them.
    std::ofstream(small / "report.json") << "old report";
    fs::create_directory(small / "dumps");
    disk.fill();

    Outcome outcome = updater({"--keys", "q\\r", "--report", (small / "report.json").string(), "--trace",
                               (small / "trace.txt").string(), "--dump", (small / "dumps").string()});
    EXPECT_EQ(outcome.status, 0);  // the program's
    for (const fs::path& path : {small / "trace.txt", small / "dumps" / "drive1.bin", small / "dumps" / "drive3.bin",
                                 small / "report.json"}) {
        std::string option = path.filename() == "report.json" ? "--report" : path.filename() == "trace.txt" ? "--trace" : "--dump";
        // Each message is searched for on its own, so the order in which the outputs are written
        // is left open.
        EXPECT_NE(outcome.err.find("cdrwupd: " + option + ": \"" + path.string() +
                                   "\" could not be written in full (No space left on device)\n"),
                  std::string::npos)
            << outcome.err;
    }
    EXPECT_EQ(slurp(small / "report.json"), "old report");
    // Neither the trace nor a temporary file may remain; "filler" is the test's own.
    EXPECT_EQ(names_in(small), (std::set<std::string>{"dumps", "filler", "report.json"}));
    EXPECT_TRUE(fs::is_empty(small / "dumps"));
}

TEST_F(Cli, ABudgetOfANanosecondIsToldAsGiven) {
    Outcome outcome = updater({"--keys", "q\\r", "--budget", "1e-9"});
    EXPECT_EQ(outcome.status, 3);
    // Needs nine decimals: a fixed six, as std::to_string prints, would show the budget as
    // 0.000000.
    EXPECT_EQ(outcome.err, "cdrwupd: hang: the run passed its virtual-time budget of 0.000000001 s\n");
}

}  // namespace

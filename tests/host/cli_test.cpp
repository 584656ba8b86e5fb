// The executable as an operator or a script uses it: options in, exit
// status, console stream, final screen, flash dumps, report and trace out.
#include <gtest/gtest.h>
#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/chip_catalogue.h"
#include "tests/support/scenario.h"

// Drives the built executable from outside and checks what a run leaves behind. The Cli fixture
// gives each test its own directory; updater() runs the program through the shell with its streams
// in files there, and report() and bytes_of() read back what the options made it write, so they
// come after the run. The last test spawns the program on a pseudo-terminal instead, answers the
// prompt when it appears, and replays the captured stream through libvterm.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 stands for a run that did not exit normally.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison or a JSON parse error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Cli : public ::testing::Test {
protected:
    // The process id and the test name keep tests that run side by side out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("cdrw-cli-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the executable with standard input from `input` and standard
    // output and error into files, as a script would.
    Outcome updater(const std::vector<std::string>& args, const std::string& input = "") {
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the shell opens it. With no input given the program meets the end of file at its first
        // read.
        std::ofstream(dir / "stdin.txt", std::ios::binary) << input;
        std::string command = CDRW_UPDATER;
        for (const std::string& arg : args) command += ' ' + quote(arg);  // a char: GCC 12 takes " " + std::string&& for a -Wrestrict fault
        command += " <" + quote((dir / "stdin.txt").string()) + " >" + quote((dir / "stdout.txt").string()) + " 2>" +
                   quote((dir / "stderr.txt").string());
        // system() returns a wait status, not the exit code: on Linux exit 2 arrives as 512 and
        // WEXITSTATUS takes the 2 out. It also waits for the command, so both output files are
        // complete when they are read.
        int raw = std::system(command.c_str());
        return Outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(dir / "stdout.txt"), slurp(dir / "stderr.txt")};
    }

    // Needs a run that was given --report with this same path; parse() throws on empty text, which
    // fails the test.
    nlohmann::json report() { return nlohmann::json::parse(slurp(dir / "report.json")); }
};

// The conversion from char wraps modulo 256, so a byte 0xFF read as -1 becomes 255 again.
std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    std::string text = slurp(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The blank before the newline is part of the console stream. The rows printed by --screen lack
// it, so this constant cannot serve for them.
const std::string kBanner = "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation. \n";
const std::string kPrompt = "( q : quit ) : ";

TEST_F(Cli, BadOptionEndsWithStatus2AndOneLine) {
    Outcome outcome = updater({"--speed", "slow"});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "cdrwupd: --speed: \"slow\" is neither a positive number nor max\n");
}

TEST_F(Cli, ProgramArgumentsAfterTheSeparatorSetItsArgumentCount) {
    // 15 arguments and the program name: the drive choice runs.
    std::vector<std::string> args{"--keys", "q\\r", "--"};
    for (int i = 0; i < 15; ++i) args.push_back("x");
    Outcome outcome = updater(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(outcome.out.find(kPrompt), std::string::npos) << outcome.out;

    // One more and it ends after the banner; --screen adds the final screen,
    // its rows without trailing blanks.
    args.push_back("x");
    // Goes in front because everything behind the "--" belongs to the program.
    args.insert(args.begin(), "--screen");
    outcome = updater(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, kBanner + "CDRW Firmware Update Program (Ver 1.1) By Vorn Corporation.\n");
    EXPECT_EQ(outcome.err, "");
}

TEST_F(Cli, UpgradeOfTheDemoDriveWithDumpsAndReport) {
    // The argument holds a backslash and an r, which --keys decodes to a carriage return. Answer 1
    // means the first drive listed, which sits at position 1 because position 0 is a disk.
    Outcome outcome = updater({"--keys", "1\\r", "--dump", (dir / "dumps").string(), "--report",
                               (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(kPrompt + "1\r\n"), std::string::npos);  // the typed key echoed

    // One dump per cdrw drive: the chosen one holds the packed firmware, the
    // other still its old firmware.
    EXPECT_EQ(bytes_of(dir / "dumps" / "drive1.bin"), scenario::packed_firmware());
    std::vector<std::uint8_t> untouched = bytes_of(dir / "dumps" / "drive3.bin");
    // 262144 is eight banks of 32768 bytes, the size of the packed image too, so only the contents
    // can tell the two dumps apart.
    EXPECT_EQ(untouched.size(), 262144u);
    EXPECT_NE(untouched, scenario::packed_firmware());
    EXPECT_FALSE(fs::exists(dir / "dumps" / "drive0.bin"));
    EXPECT_FALSE(fs::exists(dir / "dumps" / "drive2.bin"));

    nlohmann::json r = report();
    EXPECT_EQ(r["exit_status"], 0);
    EXPECT_EQ(r["hang"], false);
    EXPECT_EQ(r["heap_blocks_held"], 0);
    EXPECT_GT(r["virtual_time_s"].get<double>(), 0.0);
    // Stops the test before the indexing below: on a shorter array the non-const operator[] would
    // add null entries instead of failing.
    ASSERT_EQ(r["drives"].size(), 4u);
    const nlohmann::json& chosen = r["drives"][1];
    EXPECT_EQ(chosen["position"], 1);
    EXPECT_EQ(chosen["type"], "cdrw");
    EXPECT_EQ(chosen["chip"], "SST(SST39SF020)");
    // Looked up by name, so the check holds when rows of the catalogue move.
    EXPECT_EQ(chosen["chip_row"], sim::find_chip("SST39SF020"));
    EXPECT_EQ(chosen["in_upgrade_mode"], false);
    EXPECT_EQ(chosen["holds_packed_image"], true);
    EXPECT_GT(chosen["operations"]["byte_programs"].get<int>(), 0);
    EXPECT_GT(chosen["operations"]["reads"].get<int>(), 0);
    const nlohmann::json& other = r["drives"][3];
    EXPECT_EQ(other["chip"], "WINBOND(W29C020CP)");
    EXPECT_EQ(other["holds_packed_image"], false);
    EXPECT_EQ(other["operations"]["page_writes"], 0);
    EXPECT_EQ(r["drives"][0]["type"], "disk");
    EXPECT_TRUE(r["drives"][0]["chip"].is_null());
    EXPECT_EQ(r["drives"][2]["type"], "cdrom");
}

TEST_F(Cli, TraceHasOneLinePerPortAccess) {
    Outcome outcome = updater({"--keys", "q\\r", "--trace", (dir / "trace.txt").string(), "--report",
                               (dir / "report.json").string()});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::string trace = slurp(dir / "trace.txt");
    std::size_t lines = 0;
    for (char c : trace) lines += c == '\n';
    // Keeps the comparison below from passing as 0 equal to 0.
    EXPECT_GT(lines, 0u);
    EXPECT_EQ(lines, report()["port_accesses"].get<std::size_t>());
    EXPECT_NE(trace.find("IDE1"), std::string::npos);
}

TEST_F(Cli, KeysFromStandardInput) {
    // The DVD-ROM drive: listed second, and its revision does not fit.
    Outcome outcome = updater({}, "2\n");
    EXPECT_EQ(outcome.status, 0);
    // The newline from the input ends the answer, and the console shows it as a carriage return
    // and a newline.
    EXPECT_NE(outcome.out.find(kPrompt + "2\r\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("The Firmware Version is different"), std::string::npos);
}

TEST_F(Cli, HangEndsWithStatus3AndIsReported) {
    // The upgrade takes far longer than one virtual second.
    Outcome outcome = updater({"--keys", "1\\r", "--budget", "1", "--report", (dir / "report.json").string()});
    EXPECT_EQ(outcome.status, 3);
    // Searching backwards from position 0 can only match at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(outcome.err.rfind("cdrwupd: hang: ", 0), 0u) << outcome.err;
    // The first newline is also the last character, hence one line. Empty output would pass here,
    // as both sides become the largest size_t; the prefix check above rules that out.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
    nlohmann::json r = report();
    EXPECT_EQ(r["hang"], true);
    EXPECT_EQ(r["exit_status"], 3);
    EXPECT_EQ(r["drives"][1]["holds_packed_image"], false);
}

// A terminal on both ends: the screen is drawn live, the terminal does not
// echo while the run reads keys, and its echo is back afterwards.
class Pty {
public:
    Pty() { ok_ = openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0; }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    // A copy would close the same descriptors a second time.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return ok_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // Both ends share one set of terminal settings, so a change the child makes through its own
    // descriptors is seen here. If the settings cannot be read, the zeroed struct reads as echo
    // off.
    bool echo() const {
        termios settings{};
        tcgetattr(slave_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

private:
    bool ok_ = false;
    int master_ = -1;
    int slave_ = -1;
};

// Plays the stream into an 80-column terminal and returns its rows without trailing blanks.
std::vector<std::string> terminal_rows(const std::string& stream, int rows) {
    VTerm* vt = vterm_new(rows, 80);
    // Each byte is one character, not part of a UTF-8 sequence.
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, stream.data(), stream.size());
    std::vector<std::string> out;
    for (int row = 0; row < rows; ++row) {
        std::string text;
        for (int column = 0; column < 80; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            // A cell that was never written holds 0 and counts as a blank.
            text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
        }
        // On a blank row the search gives npos, and npos + 1 is 0, so the whole row is erased.
        text.erase(text.find_last_not_of(' ') + 1);
        out.push_back(text);
    }
    vterm_free(vt);
    return out;
}

TEST_F(Cli, OnATerminalTheScreenIsDrawnLiveWithoutTerminalEcho) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.echo());
    // The loop below reads until nothing is left; a blocking read would stop there and the
    // deadline would never be looked at.
    fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, pty.slave(), fd);
    posix_spawn_file_actions_addclose(&actions, pty.master());
    std::string path = CDRW_UPDATER;
    char screen_flag[] = "--screen";
    // argv takes pointers to writable characters, hence the array and path.data() in place of
    // literals.
    char* argv[] = {path.data(), screen_flag, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Every wait is bounded: a run that never gets there fails the test.
    std::string stream;
    bool answered = false;
    bool echo_at_prompt = true;
    // Negative while the child runs. The 1000 set below for an end by signal lies outside the exit
    // codes 0 to 255 and still ends the loop.
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        pollfd fd{pty.master(), POLLIN, 0};
        // Waits at most 50 ms, so the child's end and the deadline are checked even while no
        // output comes.
        poll(&fd, 1, 50);
        char chunk[4096];
        ssize_t got;
        while ((got = read(pty.master(), chunk, sizeof chunk)) > 0) stream.append(chunk, static_cast<std::size_t>(got));
        // The status was set in the round before, after that round's read. Leaving only here gives
        // one more read, which picks up what the child wrote just before it ended.
        if (status >= 0) break;  // drained after the end
        // Searches everything received so far, since the prompt may arrive split over two reads;
        // the flag sends the answer once.
        if (!answered && stream.find(kPrompt) != std::string::npos) {
            // Sampled before the answer goes out, while the program is waiting for keys.
            echo_at_prompt = pty.echo();
            ASSERT_EQ(write(pty.master(), "2\n", 2), 2);
            answered = true;
        }
        int raw = 0;
        if (waitpid(child, &raw, WNOHANG) == child) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Reaps the killed child so that no zombie stays behind.
            waitpid(child, nullptr, 0);
            FAIL() << "the run did not end; output so far:\n" << stream;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_FALSE(echo_at_prompt);
    EXPECT_TRUE(pty.echo());
    EXPECT_EQ(status, 0);

    // The live drawing fills the top 25 rows; --screen then prints the
    // model's text below it. The two must agree.
    std::vector<std::string> rows = terminal_rows(stream, 60);
    std::string drawn;
    for (int row = 0; row < 25; ++row) drawn += rows[static_cast<std::size_t>(row)] + "\n";
    std::string printed;
    // Rows 25 to 59 hold the printed copy. The two parts have different numbers of empty rows at
    // the end, so the loops below cut each down to a single final newline before they are
    // compared.
    for (std::size_t row = 25; row < rows.size(); ++row) printed += rows[row] + "\n";
    while (drawn.size() >= 2 && drawn.ends_with("\n\n")) drawn.pop_back();
    while (printed.size() >= 2 && printed.ends_with("\n\n")) printed.pop_back();
    // Two blank screens would agree as well; this makes sure there is something to compare.
    EXPECT_NE(drawn.find("The Firmware Version is different"), std::string::npos) << drawn;
    EXPECT_EQ(drawn, printed);
}

}  // namespace

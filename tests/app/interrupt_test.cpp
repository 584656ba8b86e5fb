// Interrupts sent to a run on the simulated PC: inside the flash write they
// warn or, three at once, force a stop with the drive reset; at the prompt
// the run ends at once. Either way the report and the dumps are written.
// The run is paced (--speed 8: the write lasts a few seconds of real time),
// and the interrupts go out well inside the write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/host_run.h"
#include "harness/scenario.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using host_run::slurp;

struct Sent {
    std::chrono::milliseconds at;
    int signal;
};

struct Ended {
    int raw = -1;
    std::string out;
    std::string err;
    std::chrono::milliseconds after_last{};
};

class Interrupts : public ScratchDirTest {
protected:
    Interrupts() : ScratchDirTest("cdrw-interrupt-") {}

    // Standard input is a pipe that stays open, as a terminal waiting for
    // keys, or `terminal` (a pseudo-terminal's far end) where one is given.
    Ended run(std::vector<std::string> args, const std::vector<Sent>& signals, int terminal = -1) {
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, terminal >= 0 ? terminal : input[0], 0);
        posix_spawn_file_actions_addclose(&actions, input[1]);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string path = CDRW_UPDATER;
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        for (const Sent& sent : signals) {
            std::this_thread::sleep_until(start + sent.at);
            kill(child, sent.signal);
        }
        auto last = std::chrono::steady_clock::now();
        Ended ended;
        // Bounded: a run that does not end is killed and fails the test.
        for (auto deadline = last + 60s; waitpid(child, &ended.raw, WNOHANG) != child;) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &ended.raw, 0);
                ADD_FAILURE() << "the run did not end";
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        ended.after_last = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
        close(input[1]);
        ended.out = slurp(dir / "out.txt");
        ended.err = slurp(dir / "err.txt");
        return ended;
    }
    std::vector<std::string> upgrade_args() {
        return {"--keys", "1\\r", "--speed", "8", "--report", (dir / "report.json").string(), "--dump",
                (dir / "dumps").string()};
    }
    nlohmann::json report() { return nlohmann::json::parse(slurp(dir / "report.json")); }
};

const std::string kWarning = "Drive being written: stopping now leaves it unusable. Done in about ";
const std::string kStopped = "Stopped: the drive was reset mid-write and must be flashed again.";

// One interrupt inside the write: the write goes on to its end, and the run
// ends with that signal once the drive has left upgrade mode, before the
// next prompt: the second fitting drive is not touched.
TEST_F(Interrupts, OneInsideTheWriteWarnsAndTheRunEndsOnceTheDriveHasLeft) {
    std::vector<std::string> args = upgrade_args();
    args[1] = "1\\r3\\r";
    Ended ended = run(args, {{1500ms, SIGTERM}});
    ASSERT_TRUE(WIFSIGNALED(ended.raw)) << ended.err;
    EXPECT_EQ(WTERMSIG(ended.raw), SIGTERM);
    EXPECT_EQ(scenario::occurrences(ended.out, kWarning), 1) << ended.out;
    EXPECT_EQ(scenario::occurrences(ended.out, kStopped), 0);
    EXPECT_EQ(scenario::occurrences(ended.out, "Please slect one dirve"), 1) << ended.out;
    EXPECT_NE(ended.err.find("interrupted by SIGTERM after upgrade mode; it came during the write"), std::string::npos)
        << ended.err;
    EXPECT_EQ(slurp(dir / "dumps" / "drive1.bin"),
              std::string(scenario::packed_firmware().begin(), scenario::packed_firmware().end()));

    nlohmann::json r = report();
    EXPECT_EQ(r["interrupted"]["signal"], "SIGTERM");
    EXPECT_EQ(r["interrupted"]["where"], "after upgrade mode");
    EXPECT_EQ(r["interrupted"]["forced_stop"], false);
    EXPECT_EQ(r["exit_status"], 128 + SIGTERM);
    EXPECT_EQ(r["drives"][1]["outcome"], "upgraded");
    EXPECT_EQ(r["drives"][3]["outcome"], "untouched");
    EXPECT_EQ(r["drives"][3]["holds_packed_image"], false);
    EXPECT_EQ(r["drives"][3]["operations"]["page_writes"], 0);
}

// A backup writes nothing: an interrupt takes the drive out of upgrade mode
// and ends the run at once, and nothing says the drive is being written.
TEST_F(Interrupts, DuringABackupTheRunEndsAtOnceAndNothingSaysWritten) {
    Ended ended = run({"--backup", (dir / "saved.bin").string(), "--keys", "1\\r", "--speed", "4", "--report",
                       (dir / "report.json").string()},
                      {{1100ms, SIGTERM}});
    ASSERT_TRUE(WIFSIGNALED(ended.raw)) << ended.out << ended.err;
    EXPECT_EQ(WTERMSIG(ended.raw), SIGTERM);
    EXPECT_LT(ended.after_last, 2000ms);
    EXPECT_NE(ended.out.find("Reading the flash, pass"), std::string::npos) << ended.out;
    EXPECT_NE(ended.out.find("Stopped: nothing was written, the drive keeps its firmware."), std::string::npos) << ended.out;
    for (const char* untrue : {"being written", "flashed again", "unusable"}) {
        EXPECT_EQ(ended.out.find(untrue), std::string::npos) << ended.out;
        EXPECT_EQ(ended.err.find(untrue), std::string::npos) << ended.err;
    }
    EXPECT_FALSE(fs::exists(dir / "saved.bin"));
    EXPECT_FALSE(fs::exists(dir / "saved.bin.part"));
    nlohmann::json r = report();
    EXPECT_EQ(r["interrupted"]["where"], "in upgrade mode");
    EXPECT_EQ(r["interrupted"]["forced_stop"], false);
    EXPECT_EQ(r["drives"][1]["in_upgrade_mode"], false);
}

TEST_F(Interrupts, ThreeInsideTheWriteForceTheStopAndTheOutputsAreStillWritten) {
    Ended ended = run(upgrade_args(), {{1500ms, SIGINT}, {1600ms, SIGHUP}, {1700ms, SIGINT}});
    ASSERT_TRUE(WIFSIGNALED(ended.raw));
    EXPECT_EQ(WTERMSIG(ended.raw), SIGINT);
    EXPECT_EQ(scenario::occurrences(ended.out, kWarning), 1) << ended.out;
    EXPECT_EQ(scenario::occurrences(ended.out, kStopped), 1) << ended.out;
    EXPECT_NE(ended.err.find("interrupted by SIGINT in upgrade mode; the drive must be flashed again"), std::string::npos)
        << ended.err;

    nlohmann::json r = report();
    EXPECT_EQ(r["interrupted"]["signal"], "SIGINT");
    EXPECT_EQ(r["interrupted"]["where"], "in upgrade mode");
    EXPECT_EQ(r["interrupted"]["forced_stop"], true);
    EXPECT_EQ(r["exit_status"], 128 + SIGINT);
    EXPECT_EQ(r["drives"][1]["in_upgrade_mode"], false);  // reset before the stop
    EXPECT_EQ(r["heap_blocks_not_freed"], 0);             // the write buffers freed
    EXPECT_EQ(r["drives"][1]["holds_packed_image"], false);
    EXPECT_EQ(fs::file_size(dir / "dumps" / "drive1.bin"), 262144u);
}

TEST_F(Interrupts, AtThePromptTheRunEndsAtOnce) {
    Ended ended = run({"--report", (dir / "report.json").string(), "--dump", (dir / "dumps").string()},
                      {{700ms, SIGQUIT}});
    ASSERT_TRUE(WIFSIGNALED(ended.raw));
    EXPECT_EQ(WTERMSIG(ended.raw), SIGQUIT);
    EXPECT_LT(ended.after_last, 5000ms);
    EXPECT_EQ(scenario::occurrences(ended.out, kWarning), 0);
    nlohmann::json r = report();
    EXPECT_EQ(r["interrupted"]["signal"], "SIGQUIT");
    EXPECT_EQ(r["interrupted"]["where"], "before upgrade mode");
    EXPECT_EQ(r["interrupted"]["forced_stop"], false);
    EXPECT_TRUE(fs::exists(dir / "dumps" / "drive1.bin"));
}

// On a terminal the keys come one at a time with the echo off; an interrupt
// at the prompt ends the run with the terminal put back as it was.
TEST_F(Interrupts, AtThePromptOnATerminalTheTerminalIsPutBack) {
    terminal_run::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int terminal = pty.slave();
    termios before{};
    ASSERT_EQ(tcgetattr(terminal, &before), 0);

    Ended ended = run({"--speed", "max"}, {{700ms, SIGQUIT}}, terminal);
    termios after{};
    EXPECT_EQ(tcgetattr(terminal, &after), 0);

    ASSERT_TRUE(WIFSIGNALED(ended.raw)) << ended.err;
    EXPECT_EQ(WTERMSIG(ended.raw), SIGQUIT);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

// Stopped (SIGTSTP) and continued (fg, SIGCONT) on a terminal: while the
// run is stopped the terminal is as it was before the run, and once it goes
// on the run's mode is back, whatever the shell set in between.
TEST_F(Interrupts, StoppedAndContinuedOnATerminalTheModeGoesAndComesBack) {
    terminal_run::Pty pty;
    ASSERT_TRUE(pty.ok());
    const int terminal = pty.slave();
    termios before{};
    ASSERT_EQ(tcgetattr(terminal, &before), 0);
    auto raw = [terminal] {
        termios now{};
        tcgetattr(terminal, &now);
        return (now.c_lflag & (ICANON | ECHO)) == 0;
    };
    // Every wait is bounded: what never comes fails the test.
    auto wait_for = [](const std::function<bool()>& done) {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; !done();) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    };

    // A process group of its own, as a shell starts a job: a stop signal
    // to an orphaned group would be dropped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string path = CDRW_UPDATER;
    char speed[] = "--speed", max[] = "max";
    char* argv[] = {path.data(), speed, max, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, path.c_str(), &actions, &attributes, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    int raw_status = 0;
    EXPECT_TRUE(wait_for(raw)) << "the run never set its mode";
    kill(child, SIGTSTP);
    EXPECT_TRUE(wait_for([&] { return waitpid(child, &raw_status, WNOHANG | WUNTRACED) == child; }));
    EXPECT_TRUE(WIFSTOPPED(raw_status));
    termios stopped{};
    tcgetattr(terminal, &stopped);
    EXPECT_EQ(stopped.c_lflag, before.c_lflag);
    EXPECT_EQ(stopped.c_iflag, before.c_iflag);

    // The shell's own mode while the job is stopped, then fg.
    termios shell = before;
    shell.c_lflag |= ECHO | ICANON;
    tcsetattr(terminal, TCSANOW, &shell);
    kill(child, SIGCONT);
    EXPECT_TRUE(wait_for(raw)) << "the run's mode did not come back";

    kill(child, SIGTERM);  // at the prompt: the run ends at once
    bool ended = wait_for([&] { return waitpid(child, &raw_status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &raw_status, 0);
    }
    EXPECT_TRUE(ended);
    termios after{};
    tcgetattr(terminal, &after);
    EXPECT_TRUE(WIFSIGNALED(raw_status));
    EXPECT_EQ(after.c_lflag, shell.c_lflag);
}

}  // namespace

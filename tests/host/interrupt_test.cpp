// Interrupts sent to a run on the simulated PC: inside the flash write they
// warn or, three at once, force a stop with the drive reset; at the prompt
// the run ends at once. Either way the report and the dumps are written.
// The run is paced (--speed 8: the write lasts a few seconds of real time),
// and the interrupts go out well inside the write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/host_run.h"
#include "tests/support/scenario.h"
#include "tests/support/scratch_dir.h"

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

TEST_F(Interrupts, OneInsideTheWriteWarnsAndTheUpgradeFinishes) {
    Ended ended = run(upgrade_args(), {{1500ms, SIGTERM}});
    ASSERT_TRUE(WIFEXITED(ended.raw)) << ended.err;
    EXPECT_EQ(WEXITSTATUS(ended.raw), 0) << ended.err;
    EXPECT_EQ(scenario::occurrences(ended.out, kWarning), 1) << ended.out;
    EXPECT_EQ(scenario::occurrences(ended.out, kStopped), 0);
    EXPECT_EQ(slurp(dir / "dumps" / "drive1.bin"),
              std::string(scenario::packed_firmware().begin(), scenario::packed_firmware().end()));
    EXPECT_TRUE(report()["interrupted"].is_null());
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
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(terminal, &before), 0);

    Ended ended = run({"--speed", "max"}, {{700ms, SIGQUIT}}, terminal);
    termios after{};
    EXPECT_EQ(tcgetattr(terminal, &after), 0);
    close(terminal);
    close(master);

    ASSERT_TRUE(WIFSIGNALED(ended.raw)) << ended.err;
    EXPECT_EQ(WTERMSIG(ended.raw), SIGQUIT);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

}  // namespace

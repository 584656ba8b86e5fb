// cdrwupd --qemu as an operator runs it: the notes on what QEMU cannot model,
// the upgrade-mode entry that QEMU's drives cannot make, a QEMU that is not
// there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qemupc/qemu_command.h"
#include "tests/peer/need_qemu.h"
#include "tests/support/host_run.h"
#include "tests/support/terminal_run.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using CliRun = host_run::Outcome;
using host_run::slurp;

class QemuCli : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("cdrw-qemu-cli-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // The updater with standard output and error into files; `path` replaces
    // PATH when given.
    CliRun updater(const std::vector<std::string>& args, const char* path = nullptr) {
        std::vector<std::string> argv = {CDRW_UPDATER};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> raw;
        for (std::string& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry)
            if (!path || std::string(*entry).rfind("PATH=", 0) != 0) env.emplace_back(*entry);
        if (path) env.push_back(std::string("PATH=") + path);
        std::vector<char*> raw_env;
        for (std::string& entry : env) raw_env.push_back(entry.data());
        raw_env.push_back(nullptr);

        std::string out = (dir / "out.txt").string(), err = (dir / "err.txt").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        CliRun outcome;
        if (posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), raw_env.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&files);
        outcome.out = slurp(out);
        outcome.err = slurp(err);
        return outcome;
    }

    std::string machine_file(const std::string& text) {
        fs::path file = dir / "machine.toml";
        std::ofstream(file) << text;
        return file.string();
    }
};

// The machine of the two tests below: QEMU stands in for the CD-RW drive.
const char* const kCdrwBesideADisk = R"([[drive]]
position = 0
type = "disk"
[[drive]]
position = 1
type = "cdrw"
vendor = "VORN"
product = "CD-RW RW-8432"
revision = "Y.1W"
chip = "SST39SF020"
)";

const std::string kCdrwNote =
    "drive at position 1: QEMU's CD drive stands in, without the upgrade mode and the flash chip "
    "SST(SST39SF020), the INQUIRY name \"VORN\"/\"CD-RW RW-8432\" (QEMU's is \"QEMU\"/\"QEMU DVD-ROM\")";

// At the default port cycle: the polls of the entry repeat what QEMU said
// and are answered without it.
TEST_F(QemuCli, ChosenDriveHasNoUpgradeModeInQemu) {
    NEED_QEMU();
    std::string machine = machine_file(kCdrwBesideADisk);
    CliRun run = updater({"--qemu", "--machine", machine, "--keys", "1\\r", "--screen"});
    EXPECT_EQ(run.status, 254) << run.err;
    EXPECT_NE(run.out.find("[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W  )"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ERR:"), std::string::npos) << run.out;
    // One line for the drive QEMU cannot model, none for the disk; one while
    // the program waits out its time limit.
    EXPECT_EQ(run.err, "cdrwupd: --qemu: " + machine + ": " + kCdrwNote +
                           "\ncdrwupd: --qemu: the program waits out a time limit on IDE channel 1, which QEMU's "
                           "devices leave as it is\n");
}

// On a terminal with room below the screen the note stays in sight there,
// where the screen does not draw over it, and so does the wait while it lasts.
TEST_F(QemuCli, OnATallTerminalTheNotesStayBelowTheScreen) {
    NEED_QEMU();
    std::string machine = machine_file(kCdrwBesideADisk);
    terminal_run::Run run = terminal_run::run(CDRW_UPDATER, {"--qemu", "--machine", machine, "--keys", "1\\r"}, 40);
    ASSERT_EQ(run.status, 254) << run.stream;
    const std::string waiting = "--qemu: the program waits out a time limit on IDE channel 1, which QEMU's";
    std::size_t drawn = run.stream.find(waiting);
    ASSERT_NE(drawn, std::string::npos) << run.stream;
    // The terminal as the strip with the wait is drawn in full.
    std::size_t strip_end = run.stream.find("\x1b" "8", drawn);
    std::vector<std::string> asking = terminal_run::terminal_rows(run.stream.substr(0, strip_end), 40);
    std::vector<std::string> last = terminal_run::terminal_rows(run.stream, 40);
    for (const std::vector<std::string>* rows : {&asking, &last}) {
        EXPECT_EQ((*rows)[25], "");
        EXPECT_EQ((*rows)[26], "--qemu: drive at position 1: QEMU's CD drive stands in, without the upgrade");
        EXPECT_EQ((*rows)[27], "  mode and the flash chip SST(SST39SF020), the INQUIRY name \"VORN\"/\"CD-RW");
        EXPECT_EQ((*rows)[28], "  RW-8432\" (QEMU's is \"QEMU\"/\"QEMU DVD-ROM\")");
    }
    EXPECT_EQ(asking[29], waiting);
    EXPECT_EQ(asking[30], "  devices leave as it is");
    // At the end the wait is over and the summary follows the note.
    EXPECT_EQ(last[29], "Summary (position, model, revision before, outcome):");
    EXPECT_EQ(last[30].rfind("  1 ch1 slave  QEMU    QEMU DVD-ROM  Y.1W  error: ", 0), 0u) << last[30];
}

TEST_F(QemuCli, ChosenDriveHasNoUpgradeModeOnASlowBus) {
    NEED_QEMU();
    std::string machine = machine_file(std::string("port_cycle_ns = 100000\n") + kCdrwBesideADisk);
    CliRun run = updater({"--qemu", "--machine", machine, "--keys", "1\\r", "--screen"});
    EXPECT_EQ(run.status, 254) << run.err;
    EXPECT_NE(run.out.find("ERR:"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "cdrwupd: --qemu: " + machine + ": " + kCdrwNote +
                           "\ncdrwupd: --qemu: the program waits out a time limit on IDE channel 1, which QEMU's "
                           "devices leave as it is\n");
}

// The children of `parent` whose command is QEMU's.
std::vector<pid_t> qemu_children(pid_t parent) {
    std::vector<pid_t> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = slurp(entry.path() / "stat");
        std::size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(qemu-system-x86") == std::string::npos) continue;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) found.push_back(std::stoi(name));
    }
    return found;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0; }

// The host killed by a signal while it waits at the drive prompt takes its
// QEMU with it, and leaves no disk image behind: the image was gone once
// QEMU had it open.
TEST_F(QemuCli, QemuDiesWithTheHost) {
    NEED_QEMU();
    std::string machine = machine_file(R"([[drive]]
position = 0
type = "disk"
[[drive]]
position = 2
type = "cdrom"
vendor = "QEMU"
product = "QEMU DVD-ROM"
revision = "Y.1W"
)");
    for (int signal_number : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal_number);
        std::vector<std::string> argv = {CDRW_UPDATER, "--qemu", "--machine", machine};
        std::vector<char*> raw;
        for (std::string& arg : argv) raw.push_back(arg.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t files;
        int keys[2];  // kept open and silent: the program waits at its prompt
        ASSERT_EQ(pipe(keys), 0);
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, keys[0], 0);
        posix_spawn_file_actions_addclose(&files, keys[1]);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t host = -1;
        ASSERT_EQ(posix_spawn(&host, raw[0], &files, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        close(keys[0]);

        // The child shows the host's command line until it has exec'd QEMU.
        std::vector<pid_t> qemu;
        std::string command;
        std::size_t file = std::string::npos;
        for (int i = 0; i < 1000 && file == std::string::npos; ++i) {
            usleep(10000);
            qemu = qemu_children(host);
            if (qemu.size() != 1) continue;
            command = slurp("/proc/" + std::to_string(qemu[0]) + "/cmdline");
            file = command.find("file=");
        }
        ASSERT_EQ(qemu.size(), 1u);
        ASSERT_NE(file, std::string::npos) << command;
        std::string image = command.substr(file + 5, command.find('\0', file) - file - 5);
        usleep(200000);  // at the prompt by now
        EXPECT_FALSE(fs::exists(image)) << image;

        kill(host, signal_number);
        int status = 0;
        waitpid(host, &status, 0);
        close(keys[1]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        for (int i = 0; i < 500 && alive(qemu[0]); ++i) usleep(10000);
        EXPECT_FALSE(alive(qemu[0])) << "QEMU outlived the host";
    }
}

TEST_F(QemuCli, MissingQemuIsAHostErrorOfItsOwn) {
    CliRun run = updater({"--qemu", "--keys", "q\\r"}, "/nonexistent");
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.err, std::string("cdrwupd: --qemu: cannot start ") + qemupc::kQemuProgram +
                           ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

TEST_F(QemuCli, NotWithTheRealPc) {
    CliRun run = updater({"--qemu", "--hardware"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "cdrwupd: --qemu: not with --hardware\n");
}

}  // namespace

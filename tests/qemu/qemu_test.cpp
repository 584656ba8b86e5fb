// cdrwupd --hardware proved against an independent implementation of the
// IDE/ATAPI protocol: QEMU's emulated PC, booted with a Linux kernel whose
// first process runs the updater. An ATA disk and three ATAPI drives sit on
// both channels. The test types at the serial console and checks the screen
// the operator sees, drawn by a terminal emulator (libvterm).
//
// Run through scripts/qemu-test.sh, which installs QEMU, fetches the kernel
// and names them in the environment:
//   CDRW_QEMU          qemu-system-x86_64
//   CDRW_QEMU_KERNEL   the kernel image
//   CDRW_QEMU_MODULES  ata_piix and the modules it needs, in load order, ':' between
//   CDRW_QEMU_WORK     a folder for the initramfs, the disk image and QEMU's trace
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kBootSeconds = 180;
constexpr int kStepSeconds = 120;
const char* const kPrompt = "Please slect one dirve for upgrade ( q : quit ) : ";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string trim_right(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The rows a terminal shows after `stream`, trailing blanks dropped.
std::vector<std::string> render(const std::string& stream, int terminal_rows = kRows) {
    VTerm* vt = vterm_new(terminal_rows, kColumns);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, stream.data(), stream.size());
    std::vector<std::string> rows;
    for (int row = 0; row < terminal_rows; ++row) {
        std::string text;
        for (int column = 0; column < kColumns; ++column) {
            VTermScreenCell cell;
            vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
            text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
        }
        rows.push_back(trim_right(text));
    }
    vterm_free(vt);
    return rows;
}

std::string show(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += "|" + row + "\n";
    return text;
}

bool has_row(const std::vector<std::string>& rows, const std::string& row) {
    for (const std::string& r : rows)
        if (r == row) return true;
    return false;
}

// --- The initramfs: a newc cpio archive --------------------------------------

class Cpio {
public:
    void directory(const std::string& path) {
        if (path.empty() || !made_.insert(path).second) return;
        parents(path);
        entry(path, 040755, "", 0, 0);
    }
    void file(const std::string& path, const std::string& content, unsigned mode = 0100755) {
        parents(path);
        entry(path, mode, content, 0, 0);
    }
    void device(const std::string& path, unsigned major, unsigned minor) {
        parents(path);
        entry(path, 020600, "", major, minor);
    }
    std::string finish() {
        entry("TRAILER!!!", 0, "", 0, 0);
        return data_;
    }

private:
    void parents(const std::string& path) {
        std::size_t slash = path.rfind('/');
        if (slash != std::string::npos) directory(path.substr(0, slash));
    }
    void pad() { data_.append((4 - data_.size() % 4) % 4, '\0'); }
    void entry(const std::string& name, unsigned mode, const std::string& content, unsigned major, unsigned minor) {
        char header[111];
        std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08zX%08X%08X%08X%08X%08zX%08X", ++inode_,
                      mode, 0u, 0u, 1u, 0u, content.size(), 0u, 0u, major, minor, name.size() + 1, 0u);
        data_ += header;
        data_ += name;
        data_ += '\0';
        pad();
        data_ += content;
        pad();
    }

    std::string data_;
    unsigned inode_ = 0;
    std::set<std::string> made_;
};

// The shared libraries `program` loads, from ldd: (path to read, loader?).
std::vector<std::pair<std::string, bool>> shared_libraries(const std::string& program) {
    std::vector<std::pair<std::string, bool>> libraries;
    std::FILE* ldd = popen(("ldd " + program).c_str(), "r");
    if (!ldd) return libraries;
    char line[1024];
    while (std::fgets(line, sizeof line, ldd)) {
        std::istringstream words(line);
        std::string first, arrow, path;
        words >> first >> arrow >> path;
        if (arrow == "=>" && !path.empty() && path[0] == '/') libraries.emplace_back(path, false);
        else if (!first.empty() && first[0] == '/') libraries.emplace_back(first, true);
    }
    pclose(ldd);
    return libraries;
}

std::string basename_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// --- QEMU --------------------------------------------------------------------

struct Outcome {
    std::string result;  // what follows "@@end": an exit status, or why not
    std::string stream;  // the console while the updater ran
    std::vector<std::string> rows;
    std::vector<std::string> prompt_rows;  // the screen when the first prompt came up
};

class Guest {
public:
    bool boot(const std::vector<std::string>& command, std::string& error) {
        int to_guest[2], from_guest[2];
        if (pipe(to_guest) != 0 || pipe(from_guest) != 0) {
            error = "pipe failed";
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_guest[0], STDIN_FILENO);
            dup2(from_guest[1], STDOUT_FILENO);
            dup2(from_guest[1], STDERR_FILENO);
            close(to_guest[1]);
            close(from_guest[0]);
            std::vector<char*> argv;
            for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(to_guest[0]);
        close(from_guest[1]);
        input_ = to_guest[1];
        output_ = from_guest[0];
        fcntl(output_, F_SETFL, O_NONBLOCK);
        if (wait_for("init> ", 0, kBootSeconds) == std::string::npos) {
            error = "the guest did not reach its first process within " + std::to_string(kBootSeconds) +
                    " s; it printed:\n" + console_;
            return false;
        }
        return true;
    }

    // Powers the guest off, or ends QEMU when it does not go.
    void shut_down() {
        if (pid_ <= 0) return;
        send("poweroff\r");
        auto deadline = Clock::now() + std::chrono::seconds(30);
        int status;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                break;
            }
            drain(100);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
        close(input_);
        close(output_);
    }

    void send(const std::string& keys) {
        std::size_t sent = 0;
        while (sent < keys.size()) {
            ssize_t n = write(input_, keys.data() + sent, keys.size() - sent);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // Runs one command of the guest's first process and answers the
    // updater's prompts: each `answers` entry is typed once `prompt` shows.
    Outcome command(const std::string& line, const std::vector<std::string>& answers = {}) {
        Outcome outcome;
        std::size_t from = console_.size();
        send(line + "\r");
        std::size_t start = from;
        std::size_t first_prompt = std::string::npos;
        for (const std::string& answer : answers) {
            // Keys typed before the prompt is up are lost.
            std::size_t prompt = wait_for(kPrompt, start, kStepSeconds);
            if (prompt == std::string::npos) break;
            if (first_prompt == std::string::npos) first_prompt = prompt + std::string(kPrompt).size();
            send(answer + "\r");
            start = prompt + 1;  // a further answer waits for a further prompt
        }
        std::size_t end = wait_for("\n@@end ", from, kStepSeconds);
        std::size_t run = console_.find("@@run", from);
        if (end == std::string::npos) {
            outcome.result = "no end within " + std::to_string(kStepSeconds) + " s";
            outcome.stream = console_.substr(from);
            outcome.rows = render(outcome.stream);
            return outcome;
        }
        std::size_t result_end = console_.find_first_of("\r\n", end + 7);
        while (result_end == std::string::npos && drain(1000)) result_end = console_.find_first_of("\r\n", end + 7);
        outcome.result = console_.substr(end + 7, result_end - (end + 7));
        std::size_t stream_start = run == std::string::npos || run > end ? from : console_.find('\n', run) + 1;
        std::size_t stream_end = end > 0 && console_[end - 1] == '\r' ? end - 1 : end;
        outcome.stream = console_.substr(stream_start, stream_end - stream_start);
        outcome.rows = render(outcome.stream);
        if (first_prompt != std::string::npos)
            outcome.prompt_rows = render(console_.substr(stream_start, first_prompt - stream_start));
        wait_for("init> ", end, kStepSeconds);
        return outcome;
    }

    // A file of the guest, through `cat`.
    std::string file(const std::string& path) {
        std::size_t from = console_.size();
        Outcome outcome = command("cat " + path);
        std::size_t begin = console_.find("@@file\r\n", from);
        std::size_t end = console_.find("@@endfile", from);
        if (outcome.result != "0" || begin == std::string::npos || end == std::string::npos) return "";
        std::string text = console_.substr(begin + 8, end - begin - 8);
        std::string clean;
        for (char c : text)
            if (c != '\r') clean += c;
        return clean;
    }

    const std::string& console() const { return console_; }

private:
    // Reads what the guest printed, for up to `ms`; false once QEMU is gone.
    bool drain(int ms) {
        pollfd ready{output_, POLLIN, 0};
        if (poll(&ready, 1, ms) <= 0) return true;
        char buffer[4096];
        ssize_t got = read(output_, buffer, sizeof buffer);
        if (got > 0) console_.append(buffer, static_cast<std::size_t>(got));
        return got != 0;
    }
    std::size_t wait_for(const std::string& text, std::size_t from, int seconds) {
        auto deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::size_t at = console_.find(text, from);
            if (at != std::string::npos) return at;
            if (Clock::now() >= deadline || !drain(200)) return std::string::npos;
        }
    }

    pid_t pid_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string console_;
};

// The updater on the simulated PC, on a terminal of the same size.
// The terminal is taller than the screen, so that the host's summary below
// it does not scroll the screen away.
Outcome run_on_simulated_pc(const std::string& updater, const std::vector<std::string>& args) {
    constexpr int kTerminalRows = kRows + 10;
    Outcome outcome;
    int terminal;
    winsize size{kTerminalRows, kColumns, 0, 0};
    pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    if (child == 0) {
        std::vector<char*> argv{const_cast<char*>(updater.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    auto deadline = Clock::now() + std::chrono::seconds(kStepSeconds);
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            break;
        }
        if (poll(&ready, 1, 200) <= 0) continue;
        char buffer[4096];
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) break;  // EIO once the child has gone
        outcome.stream.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    outcome.result = WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "signal";
    outcome.rows = render(outcome.stream, kTerminalRows);
    return outcome;
}

// --- The test PC ---------------------------------------------------------------

// Channel 1: an ATA disk (master) and a fitting drive; channel 2: a drive
// whose revision does not fit and a fitting one with a lower-case revision.
const char* const kDriveRevisions[4] = {nullptr, "Y.1W", "D.2A", "y.3w"};
const char* const kSoundCardDriveRevision = "Y.4W";

class RealPcUnderQemu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string qemu = env("CDRW_QEMU"), kernel = env("CDRW_QEMU_KERNEL"), work = env("CDRW_QEMU_WORK");
        if (qemu.empty() || kernel.empty() || work.empty()) {
            setup_error_ = "CDRW_QEMU, CDRW_QEMU_KERNEL and CDRW_QEMU_WORK are not set: run scripts/qemu-test.sh";
            return;
        }
        mkdir(work.c_str(), 0755);

        Cpio cpio;
        cpio.device("dev/console", 5, 1);
        cpio.directory("proc");
        cpio.file("init", read_file(CDRW_QEMU_INIT));
        cpio.file("cdrwupd", read_file(CDRW_UPDATER));
        for (const auto& [path, loader] : shared_libraries(CDRW_UPDATER)) {
            std::string inside = loader ? path.substr(1) : "lib/x86_64-linux-gnu/" + basename_of(path);
            cpio.file(inside, read_file(path));
        }
        std::stringstream modules(env("CDRW_QEMU_MODULES"));
        for (std::string module; std::getline(modules, module, ':');) {
            if (module.empty()) continue;
            cpio.file("modules/" + basename_of(module), read_file(module), 0100644);
            modules_.push_back(basename_of(module));
        }
        std::string initramfs = work + "/initramfs.cpio";
        std::ofstream(initramfs, std::ios::binary) << cpio.finish();
        std::string disk = work + "/disk.img";
        std::ofstream(disk, std::ios::binary | std::ios::trunc).close();
        if (truncate(disk.c_str(), 8 << 20) != 0) {
            setup_error_ = "cannot make " + disk;
            return;
        }
        trace_ = work + "/qemu-trace.log";
        std::remove(trace_.c_str());

        std::vector<std::string> command = {
            qemu, "-machine", "pc", "-accel", "tcg", "-nodefaults", "-display", "none", "-serial", "stdio",
            "-no-reboot", "-m", "256", "-kernel", kernel, "-initrd", initramfs, "-append",
            "console=ttyS0 quiet loglevel=1 panic=-1",
            "-drive", "file=" + disk + ",format=raw,if=none,id=disk0",
            "-device", "ide-hd,drive=disk0,bus=ide.0,unit=0",
            "-device", std::string("ide-cd,bus=ide.0,unit=1,ver=") + kDriveRevisions[1],
            "-device", std::string("ide-cd,bus=ide.1,unit=0,ver=") + kDriveRevisions[2],
            "-device", std::string("ide-cd,bus=ide.1,unit=1,ver=") + kDriveRevisions[3],
            // A third channel at the ports of a sound card's IDE port, with
            // a slave and no master.
            "-device", "isa-ide,iobase=0x1e8,iobase2=0x3ee,irq=11,id=ide2",
            "-device", std::string("ide-cd,bus=ide2.0,unit=1,ver=") + kSoundCardDriveRevision,
            // QEMU's own account of the commands the drives were given.
            "-trace", "enable=ide_exec_cmd", "-trace", "enable=ide_atapi_cmd", "-D", trace_};
        guest_ = new Guest;
        auto started = Clock::now();
        if (!guest_->boot(command, setup_error_)) return;
        std::printf("[ qemu     ] the guest reached its first process in %.1f s\n",
                    std::chrono::duration<double>(Clock::now() - started).count());
    }

    static void TearDownTestSuite() {
        if (guest_) guest_->shut_down();
        delete guest_;
        guest_ = nullptr;
    }

    void SetUp() override {
        if (!setup_error_.empty()) FAIL() << setup_error_;
        ASSERT_NE(guest_, nullptr);
    }

    // The updater's commands to the drive at `position`, as QEMU traced them
    // since `from` (a line count): command bytes, and packets as 'A0/op'.
    static std::vector<std::string> traced_commands(std::size_t from_line, int position, std::size_t* lines = nullptr) {
        std::ifstream in(trace_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);) all.push_back(line);
        if (lines) *lines = all.size();
        // Each drive is one IDEState. The trace does not say which position
        // a state is; the discovery that starts the run resets them in
        // position order, so the order of their first resets tells.
        std::map<std::string, int> positions;
        std::vector<std::string> commands;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::string& line = all[i];
            std::size_t state_at = line.find("state ");
            std::size_t cmd_at = line.find("cmd 0x");
            if (line.find("ide_exec_cmd") == std::string::npos || state_at == std::string::npos ||
                cmd_at == std::string::npos)
                continue;
            std::string state = line.substr(state_at + 6, line.find(';', state_at) - state_at - 6);
            std::string cmd = line.substr(cmd_at + 4, 4);
            if (i < from_line) continue;
            if (cmd == "0x08" && !positions.count(state)) {
                int next = static_cast<int>(positions.size());
                positions[state] = next;
            }
            if (!positions.count(state) || positions[state] != position) continue;
            if (cmd == "0xa0") {
                // The packet that follows, in the ide_atapi_cmd line.
                for (std::size_t j = i + 1; j < all.size(); ++j) {
                    if (all[j].find("ide_atapi_cmd ") == std::string::npos) continue;
                    std::size_t op = all[j].find("cmd: 0x");
                    cmd = "0xa0/" + (op == std::string::npos ? std::string("?") : all[j].substr(op + 5, 4));
                    break;
                }
            }
            commands.push_back(cmd);
        }
        return commands;
    }

    static Guest* guest_;
    static std::string setup_error_;
    static std::string trace_;
    static std::vector<std::string> modules_;
};

Guest* RealPcUnderQemu::guest_ = nullptr;
std::string RealPcUnderQemu::setup_error_;
std::string RealPcUnderQemu::trace_;
std::vector<std::string> RealPcUnderQemu::modules_;

const std::vector<std::string> kListing = {
    "In this system, there are 3 drives on IDE port",
    "This firmware for upgrade only support firmware version is Y.*W.",
    "",
    "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W  )",
    "[2] : QEMU    QEMU DVD-ROM     ( firmware versin : D.2A  )",
    "[3] : QEMU    QEMU DVD-ROM     ( firmware versin : y.3w  )",
};

TEST_F(RealPcUnderQemu, ListsTheAtapiDrivesOfBothChannels) {
    Outcome run = guest_->command("run --hardware", {"q"});
    EXPECT_EQ(run.result, "0");
    std::vector<std::string> expected = {"Detecting CD-ROM drives (Check 2 IDE cables, 4 ports)", "Check IDE #1 ok.",
                                         "Check IDE #2 ok."};
    expected.insert(expected.end(), kListing.begin(), kListing.end());
    expected.insert(expected.end(), {"", "Please slect one dirve for upgrade ( q : quit ) :"});
    expected.resize(25);
    EXPECT_EQ(run.prompt_rows, expected) << show(run.prompt_rows);
    EXPECT_TRUE(has_row(run.rows, "Please slect one dirve for upgrade ( q : quit ) : q")) << show(run.rows);
    EXPECT_TRUE(has_row(run.rows, "Your choice is not in the above list. Thanks your using.")) << show(run.rows);
}

TEST_F(RealPcUnderQemu, RefusesADriveWhoseRevisionDoesNotFit) {
    Outcome run = guest_->command("run --hardware", {"2"});
    EXPECT_EQ(run.result, "0");
    EXPECT_TRUE(has_row(run.rows, "The Firmware Version is different. Please use the same model firmware"))
        << show(run.rows);
    EXPECT_TRUE(has_row(run.rows, ">>> Please REBOOT your PC !")) << show(run.rows);
}

TEST_F(RealPcUnderQemu, FittingDriveGoesThroughTheWholeUpgradeModeEntry) {
    std::size_t trace_lines = 0;
    traced_commands(0, 1, &trace_lines);
    Outcome run = guest_->command("run --hardware", {"1"});
    EXPECT_EQ(run.result, "254");
    EXPECT_TRUE(has_row(run.rows, "ERR:fail to initial IDE port, check the IDE port!")) << show(run.rows);
    // QEMU's account: the discovery's reset and INQUIRY, then the entry's
    // reset, TEST UNIT READY and stop (a second stop only after a refused
    // one), the entry command, which QEMU aborts, and the leave command of
    // the error exit.
    std::vector<std::string> commands = traced_commands(trace_lines, 1);
    // QEMU takes the stop, so there is one.
    EXPECT_EQ(commands,
              (std::vector<std::string>{"0x08", "0xa0/0x12", "0x08", "0xa0/0x00", "0xa0/0x1b", "0x80", "0x81"}));
}

TEST_F(RealPcUnderQemu, RecordingRehearsesTheSameRunOnTheSimulatedPc) {
    Outcome record = guest_->command("run --hardware --record /pc.toml");
    EXPECT_EQ(record.result, "0") << record.stream;
    std::string machine = guest_->file("/pc.toml");
    ASSERT_NE(machine.find("[[drive]]"), std::string::npos) << machine;
    std::string path = env("CDRW_QEMU_WORK") + "/recorded-pc.toml";
    std::ofstream(path) << machine;

    Outcome real = guest_->command("run --hardware", {"2"});
    Outcome rehearsal = run_on_simulated_pc(CDRW_UPDATER, {"--machine", path, "--keys", "2\\r"});
    EXPECT_EQ(rehearsal.result, real.result) << machine;
    // The same screen, up to the end of the run.
    std::size_t last = 0;
    for (std::size_t row = 0; row < real.rows.size(); ++row)
        if (real.rows[row] == ">>> Please REBOOT your PC !") last = row;
    ASSERT_GT(last, 0u) << show(real.rows);
    // The rehearsal's terminal is taller (the summary goes below the screen),
    // so the guest's has scrolled further: line the two up at the guest's top row.
    auto top = std::find(rehearsal.rows.begin(), rehearsal.rows.end(), real.rows.front());
    ASSERT_NE(top, rehearsal.rows.end()) << show(rehearsal.rows);
    ASSERT_GE(rehearsal.rows.end() - top, static_cast<long>(last) + 1) << show(rehearsal.rows);
    EXPECT_EQ(std::vector<std::string>(top, top + static_cast<long>(last) + 1),
              std::vector<std::string>(real.rows.begin(), real.rows.begin() + static_cast<long>(last) + 1))
        << "the simulated PC:\n" << show(rehearsal.rows) << "QEMU:\n" << show(real.rows) << machine;
}

TEST_F(RealPcUnderQemu, RefusesAProcessThatMayNotDoPortIo) {
    Outcome run = guest_->command("runas 65534 --hardware");
    EXPECT_EQ(run.result, "2");
    EXPECT_EQ(run.stream,
              "cdrwupd --hardware: this process may not do port I/O on the IDE ports (ioperm: Operation not "
              "permitted); run it as root\r\n");
}

TEST_F(RealPcUnderQemu, PutsTheTerminalBackAtTheEndAndOnCtrlC) {
    // The guest's terminal echoes a command only while it is not raw.
    EXPECT_EQ(guest_->command("run --hardware", {"q"}).result, "0");
    EXPECT_NE(guest_->command("cat /proc/version").stream.find("cat /proc/version"), std::string::npos);
    EXPECT_EQ(guest_->command("run --hardware", {"\x03"}).result, "signal 2");
    EXPECT_NE(guest_->command("cat /proc/cmdline").stream.find("cat /proc/cmdline"), std::string::npos);
}

TEST_F(RealPcUnderQemu, ReachesTheDriveOfASoundCardChannelThroughTheChannelOption) {
    Outcome run = guest_->command("run --hardware --channel 2=0x1e8,0x3ee", {"q"});
    EXPECT_EQ(run.result, "0");
    EXPECT_TRUE(has_row(run.rows, "In this system, there are 2 drives on IDE port")) << show(run.rows);
    EXPECT_TRUE(has_row(run.rows, "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W  )")) << show(run.rows);
    EXPECT_TRUE(has_row(run.rows, "[2] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.4W  )")) << show(run.rows);
    // The last move of the cursor writes its escape sequence and no more.
    EXPECT_EQ(run.stream.find('\0'), std::string::npos);
}

TEST_F(RealPcUnderQemu, RecordsNoDiskWhereASlaveHasNoMaster) {
    // QEMU answers for the absent master with status 0x41, as a disk after
    // its aborted DEVICE RESET; only IDENTIFY DEVICE tells them apart.
    Outcome record = guest_->command("run --hardware --channel 2=0x1e8,0x3ee --record /sound.toml");
    EXPECT_EQ(record.result, "0") << record.stream;
    std::string machine = guest_->file("/sound.toml");
    EXPECT_NE(machine.find("position = 0\ntype = \"disk\""), std::string::npos) << machine;
    EXPECT_NE(machine.find("position = 3\ntype = \"cdrom\""), std::string::npos) << machine;
    EXPECT_EQ(machine.find("position = 2"), std::string::npos) << machine;
}

TEST_F(RealPcUnderQemu, ListsTheControllersAndTheOptionThatReachesEach) {
    Outcome list = guest_->command("run --hardware --list-controllers");
    EXPECT_EQ(list.result, "0");
    for (const char* row : {"0000:00:01.1 [8086:7010] IDE controller (class 0x010180), no kernel driver",
                            "channel 1: legacy mode, 0x1f0-0x1f7, 0x3f6", "--channel 1=0x1f0,0x3f6",
                            "--channel 2=0x1e8,0x3ee"})
        EXPECT_NE(list.stream.find(row), std::string::npos) << row << "\n" << list.stream;

    // With no drive on the channels given, the host says where to look.
    Outcome none = guest_->command("run --hardware --channel 1=0x168,0x36e --channel 2=0x1e0,0x3e6");
    EXPECT_EQ(none.result, "0");
    EXPECT_NE(none.stream.find("cdrwupd: no drive answered on channel 1 (0x168,0x36e) or channel 2 (0x1e0,0x3e6)."),
              std::string::npos)
        << none.stream;
    EXPECT_NE(none.stream.find("--channel 1=0x1f0,0x3f6"), std::string::npos) << none.stream;
}

TEST_F(RealPcUnderQemu, ReportsTheRunWithoutWhatOnlyASimulationKnows) {
    Outcome run = guest_->command("run --hardware --report /report.json", {"q"});
    EXPECT_EQ(run.result, "0");
    std::string report = guest_->file("/report.json");
    for (const char* field : {"\"exit_status\": 0", "\"image\"", "\"interrupted\": null", "\"revision_before\": \"D.2A",
                              "\"position\": 3"})
        EXPECT_NE(report.find(field), std::string::npos) << field << "\n" << report;
    for (const char* field : {"virtual_time_s", "port_accesses", "heap_blocks_not_freed", "chip_table_row"})
        EXPECT_EQ(report.find(field), std::string::npos) << field << "\n" << report;
}

// Last: it takes the ports away, and gives them back only as far as the
// kernel lets its modules go.
TEST_F(RealPcUnderQemu, RefusesWhileAKernelDriverHoldsThePorts) {
    ASSERT_FALSE(modules_.empty()) << "CDRW_QEMU_MODULES names no modules";
    for (const std::string& module : modules_) ASSERT_EQ(guest_->command("load /modules/" + module).result, "0") << module;
    Outcome run = guest_->command("run --hardware");
    EXPECT_EQ(run.result, "2");
    EXPECT_EQ(run.stream,
              "cdrwupd --hardware: the IDE ports 0170-0177, 01f0-01f7, 0376, 03f6 are held by the kernel driver "
              "ata_piix; unload it (modprobe -r ata_piix) or boot with modprobe.blacklist=ata_piix\r\n");
    for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
        guest_->command("unload " + module->substr(0, module->find('.')));
}

}  // namespace

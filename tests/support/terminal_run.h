// The updater on a pseudo-terminal, and what a terminal shows of what it
// wrote there (libvterm): shared by the tests of the live screen.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace terminal_run {

// A terminal on both ends; `rows` 0 leaves its size unset.
class Pty {
public:
    explicit Pty(unsigned short rows = 0, unsigned short columns = 80) {
        winsize size{rows, columns, 0, 0};
        ok_ = openpty(&master_, &slave_, nullptr, nullptr, rows ? &size : nullptr) == 0;
    }
    ~Pty() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return ok_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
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

// The rows an 80-column terminal of `rows` shows after `stream`.
inline std::vector<std::string> terminal_rows(const std::string& stream, int rows) {
    VTerm* vt = vterm_new(rows, 80);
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
            text += cell.chars[0] ? static_cast<char>(cell.chars[0]) : ' ';
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out.push_back(text);
    }
    vterm_free(vt);
    return out;
}

struct Run {
    int status = -1;     // -1: it did not end in time and was killed
    std::string stream;  // all it wrote to the terminal
};

// `program` with `args`, its standard input, output and error a terminal of
// `rows` by 80, to its end or for at most `limit`.
inline Run run(const std::string& program, std::vector<std::string> args, unsigned short rows,
               std::chrono::seconds limit = std::chrono::seconds(120)) {
    Run result;
    Pty pty(rows);
    if (!pty.ok()) return result;
    fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, pty.slave(), fd);
    posix_spawn_file_actions_addclose(&actions, pty.master());
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    for (;;) {
        pollfd fd{pty.master(), POLLIN, 0};
        poll(&fd, 1, 50);
        char chunk[4096];
        ssize_t got;
        while ((got = read(pty.master(), chunk, sizeof chunk)) > 0) result.stream.append(chunk, static_cast<std::size_t>(got));
        if (ended) break;  // drained after the end
        int raw = 0;
        if (waitpid(child, &raw, WNOHANG) == child) {
            result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000;
            ended = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return result;
        }
    }
    return result;
}

}  // namespace terminal_run

#include "qemupc/qemu_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qemupc/qtest_answer.h"

namespace qemupc {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// How long QEMU gets to go after SIGTERM before SIGKILL.
constexpr auto kTermGrace = std::chrono::milliseconds(500);

}  // namespace

QemuProcess::QemuProcess(const std::vector<std::string>& argv, const std::string& stderr_path)
    : program_(argv.empty() ? "" : argv[0]) {
    if (argv.empty()) throw QemuError("no QEMU command line");
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // A socket pair rather than pipes: a send to a QEMU that died fails with
    // EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the host.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw QemuError("cannot make a socket pair for QEMU: " + errno_text(errno));
    int exec_report[2];  // the child writes errno here when exec fails
    if (pipe2(exec_report, O_CLOEXEC) != 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        throw QemuError("cannot make a pipe for QEMU: " + errno_text(error));
    }
    int error_file = open(stderr_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (error_file < 0) {
        int error = errno;
        for (int fd : {ends[0], ends[1], exec_report[0], exec_report[1]}) close(fd);
        throw QemuError("cannot create " + stderr_path + ": " + errno_text(error));
    }

    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here to exec.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the host is already gone
        if (dup2(ends[1], 0) < 0 || dup2(ends[1], 1) < 0 || dup2(error_file, 2) < 0) {
            int e = errno;
            (void)!write(exec_report[1], &e, sizeof e);
            _exit(127);
        }
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);  // none of the host's files go with it
        execvp(args[0], args.data());
        int e = errno;
        (void)!write(exec_report[1], &e, sizeof e);
        _exit(127);
    }
    int fork_error = errno;
    if (child > 0) setpgid(child, child);  // as the child does: whichever runs first
    close(ends[1]);
    close(exec_report[1]);
    stderr_file_ = error_file;
    if (child < 0) {
        close(ends[0]);
        close(exec_report[0]);
        throw QemuError("cannot start " + program_ + ": " + errno_text(fork_error));
    }
    pid_ = child;
    socket_ = ends[0];

    int exec_error = 0;
    ssize_t got;
    do got = read(exec_report[0], &exec_error, sizeof exec_error);
    while (got < 0 && errno == EINTR);
    close(exec_report[0]);
    if (got > 0) {
        stop();
        throw QemuError("cannot start " + program_ + ": " + errno_text(exec_error));
    }
}

QemuProcess::~QemuProcess() {
    stop();
    if (stderr_file_ >= 0) close(stderr_file_);
}

bool QemuProcess::ended(siginfo_t& info) const {
    info = {};
    // WNOWAIT: an ended QEMU stays unreaped, so its process group id cannot
    // go to another process before the group is killed.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

void QemuProcess::end_group() {
    // What QEMU started (a wrapper's children) goes with it.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void QemuProcess::stop() {
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
    if (pid_ <= 0) return;
    // QEMU ends on its own once its input closes; give it a moment, then make sure.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kTermGrace;
    siginfo_t info;
    while (!ended(info) && std::chrono::steady_clock::now() < deadline) usleep(1000);
    end_group();
}

std::string QemuProcess::what_happened() {
    std::string fate = "QEMU stopped answering";
    if (pid_ > 0) {
        // Its output closed: it is exiting, or about to; wait a little for it.
        siginfo_t info;
        bool gone = false;
        for (int i = 0; i < 200 && !(gone = ended(info)); ++i) usleep(1000);
        if (gone) {
            if (info.si_code == CLD_EXITED) fate = "QEMU exited with status " + std::to_string(info.si_status);
            else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
                fate = "QEMU was killed by signal " + std::to_string(info.si_status);
            end_group();
        }
    }
    char text[512];
    ssize_t got = pread(stderr_file_, text, sizeof text, 0);
    std::string_view first(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    first = first.substr(0, first.find('\n'));
    if (!first.empty()) fate += " (" + quoted(first) + ")";
    return fate;
}

void QemuProcess::send(std::string_view text) {
    while (!text.empty()) {
        ssize_t sent = ::send(socket_, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) throw QemuError(what_happened() + " before it took a command");
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

std::optional<std::string> QemuProcess::read_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        if (buffer_.size() > kMaxAnswerLine)
            throw QemuError("QEMU sent a line of more than " + std::to_string(kMaxAnswerLine) + " bytes");
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd ready{socket_, POLLIN, 0};
        int polled = poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) throw QemuError("cannot wait for QEMU: " + errno_text(errno));
        if (polled == 0) return std::nullopt;
        char chunk[4096];
        ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw QemuError(what_happened());
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace qemupc

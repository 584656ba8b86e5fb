// The first process of the QEMU test's Linux guest. It takes one command a
// line from the serial console, so that the test on the host can run the
// updater as often and as whom it needs:
//
//   run ARG...          /cdrwupd ARG... as root
//   runas UID ARG...    the same under user id UID, without privileges
//   cat FILE            the file between "@@file" and "@@endfile" lines
//   load FILE           load a kernel module
//   unload NAME         remove a kernel module
//   poweroff            end the guest
//
// Each answer ends with "@@end RESULT" on a line of its own, and then the
// prompt "init> ". A run starts with "@@run", after which the console
// belongs to the updater until "@@end". PID 1 must never exit: at the end of
// its input it powers the guest off.
#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void say(const std::string& text) {
    std::string left = text;
    while (!left.empty()) {
        ssize_t written = write(STDOUT_FILENO, left.data(), left.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR) continue;
            return;
        }
        left.erase(0, static_cast<std::size_t>(written));
    }
}

void end(const std::string& result) { say("\n@@end " + result + "\n"); }

// One line, byte by byte, so nothing typed for the updater is read ahead.
bool read_command(std::string& line) {
    line.clear();
    for (;;) {
        char c;
        ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        if (c == '\n' || c == '\r') {
            if (!line.empty()) return true;
            continue;
        }
        line += c;
    }
}

void power_off() {
    sync();
    reboot(RB_POWER_OFF);
    for (;;) pause();
}

void run(const std::vector<std::string>& args, int uid) {
    say("@@run\n");
    pid_t child = fork();
    if (child < 0) {
        end(std::string("fork failed: ") + std::strerror(errno));
        return;
    }
    if (child == 0) {
        // The console as the run's controlling terminal, so that Ctrl-C
        // reaches it.
        setsid();
        ioctl(STDIN_FILENO, TIOCSCTTY, 1);
        if (uid >= 0) {
            gid_t gid = static_cast<gid_t>(uid);
            if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(uid)) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("/cdrwupd"));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        char* env[] = {const_cast<char*>("PATH=/"), const_cast<char*>("TERM=linux"),
                       const_cast<char*>("LD_LIBRARY_PATH=/lib/x86_64-linux-gnu"), nullptr};
        execve("/cdrwupd", argv.data(), env);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) end(std::to_string(WEXITSTATUS(status)));
    else end("signal " + std::to_string(WTERMSIG(status)));
}

void cat(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        end(std::string("cannot open: ") + std::strerror(errno));
        return;
    }
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    say("@@file\n" + text + "@@endfile\n");
    end("0");
}

void load(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        end(std::string("cannot open: ") + std::strerror(errno));
        return;
    }
    long result = syscall(SYS_finit_module, fd, "", 0);
    int error = errno;
    close(fd);
    end(result == 0 ? "0" : std::string(std::strerror(error)));
}

void unload(const std::string& name) {
    long result = syscall(SYS_delete_module, name.c_str(), O_NONBLOCK);
    end(result == 0 ? "0" : std::string(std::strerror(errno)));
}

}  // namespace

int main() {
    mkdir("/proc", 0555);
    mount("proc", "/proc", "proc", 0, nullptr);
    mkdir("/sys", 0555);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);  // for --list-controllers
    say("@@ready\n");
    std::string line;
    for (;;) {
        say("init> ");
        if (!read_command(line)) power_off();
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        if (verb == "run") {
            run(args, -1);
        } else if (verb == "runas" && !args.empty()) {
            int uid = std::atoi(args[0].c_str());
            args.erase(args.begin());
            run(args, uid);
        } else if (verb == "cat" && args.size() == 1) {
            cat(args[0]);
        } else if (verb == "load" && args.size() == 1) {
            load(args[0]);
        } else if (verb == "unload" && args.size() == 1) {
            unload(args[0]);
        } else if (verb == "poweroff") {
            power_off();
        } else {
            end("unknown command: " + line);
        }
    }
}

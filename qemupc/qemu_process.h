// A QEMU process spoken to over its standard input and output.
//
// Started from an argument list, never through a shell. It lives exactly as
// long as this object: the destructor kills and reaps it, and the kernel
// kills it should this process die first (a signal included). It runs in a
// process group of its own, so a Ctrl-C at the terminal reaches the host,
// which then takes QEMU down, rather than QEMU alone; the group goes with it,
// so nothing a wrapper script started is left running.
//
// Neither QEMU nor the host is pinned to a CPU. On one CPU together a round
// trip takes 12 us against 50 to 65 us, but with repeats answered without
// QEMU (qemu_channel.h) a run makes a few hundred of them, and a pinned host
// could not move off a CPU that another process keeps busy.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qemupc {

// QEMU could not be started, died, went quiet past the time limit, or said
// something the protocol does not allow.
class QemuError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The other end of a qtest conversation: a QEMU process, or a stand-in
// that says what a test or a fuzz input makes it say.
class QtestPeer {
public:
    virtual ~QtestPeer() = default;
    virtual void send(std::string_view text) = 0;
    // The next line, without its line end, waiting at most `limit` for it;
    // none when it did not come in time.
    virtual std::optional<std::string> read_line(std::chrono::milliseconds limit) = 0;
};

class QemuProcess final : public QtestPeer {
public:
    // argv[0] is looked up on PATH. QEMU's standard error goes to the file
    // `stderr_path`, so that a QEMU that refuses its command line can say
    // why; the file may be removed once QEMU runs, it stays readable here.
    QemuProcess(const std::vector<std::string>& argv, const std::string& stderr_path);
    ~QemuProcess();
    QemuProcess(const QemuProcess&) = delete;
    QemuProcess& operator=(const QemuProcess&) = delete;

    pid_t pid() const { return pid_; }

    void send(std::string_view text) override;
    std::optional<std::string> read_line(std::chrono::milliseconds limit) override;

private:
    // What became of QEMU, and the first line it wrote on standard error.
    std::string what_happened();
    void stop();
    // Whether QEMU has ended (left unreaped); `info` says how.
    bool ended(siginfo_t& info) const;
    // Kills QEMU's process group and reaps QEMU.
    void end_group();

    pid_t pid_ = -1;
    int socket_ = -1;
    int stderr_file_ = -1;
    std::string buffer_;  // read but not yet taken
    std::string program_;
};

}  // namespace qemupc

// The simulated PC with QEMU's IDE controller and drives in place of its own.
//
// Time, ticks, delays, keyboard and heap are the simulated PC's, on virtual
// time, and with them the kit's interrupt controllers, BIOS and screen
// (pckit/). Every access to the two IDE channels' ports goes to a QEMU
// started for this PC (no guest, CPU stopped) over the qtest protocol, but
// for repeats QEMU would answer the same (qemu_channel.h), and QEMU's IRQ
// 14 and 15 drive the kit's interrupt controllers. QEMU lives as
// long as this object; the disk images made for it are gone from the file
// system once it has opened them.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qemupc/qemu_channel.h"
#include "qemupc/qemu_command.h"
#include "qemupc/qemu_ide_port.h"
#include "qemupc/qemu_process.h"
#include "qemupc/qtest_link.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace qemupc {

// How long one port command may wait for QEMU's answer; QEMU answers in
// microseconds, so this only ever runs out for a QEMU that is stuck.
inline constexpr std::chrono::milliseconds kAnswerLimit{5000};

// The layout cannot go to QEMU (a revision QEMU cannot take, say): the
// machine file's problem, not QEMU's.
class LayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a channel stands still, in the program's time, before
// on_standstill() says so: a poll that long waits out a time limit.
inline constexpr std::uint64_t kStandstillNs = 500 * sim::kNsPerMs;

class QemuPc {
public:
    // Starts QEMU for `config`'s layout; throws LayoutError or QemuError.
    // Each of QEMU's answers must come within `answer_limit`, and all of
    // them within `conversation_limit` together. `repeats`: see
    // qemu_channel.h.
    explicit QemuPc(const sim::MachineConfig& config, std::chrono::milliseconds answer_limit = kAnswerLimit,
                    std::chrono::milliseconds conversation_limit = kConversationLimit,
                    Repeats repeats = Repeats::AnsweredHere);
    // The same PC on a peer that is already there (a stand-in for QEMU);
    // it needs no command line, and `peer` must outlive the PC.
    QemuPc(const sim::MachineConfig& config, QtestPeer& peer, std::chrono::milliseconds answer_limit = kAnswerLimit,
           std::chrono::milliseconds conversation_limit = kConversationLimit,
           Repeats repeats = Repeats::AnsweredHere);
    ~QemuPc();
    QemuPc(const QemuPc&) = delete;
    QemuPc& operator=(const QemuPc&) = delete;

    sim::Machine& machine() { return *machine_; }
    // One line per drive QEMU cannot model in full.
    const std::vector<std::string>& notes() const { return command_.notes; }
    const std::vector<std::string>& qemu_argv() const { return command_.argv; }
    pid_t qemu_pid() const { return qemu_ ? qemu_->pid() : -1; }
    std::uint64_t qemu_commands() const { return link_->commands(); }
    // Told (channel 0 or 1, true) when the program has polled a channel for
    // kStandstillNs with nothing changing, and (channel, false) when
    // something goes to QEMU there again.
    void on_standstill(std::function<void(int, bool)> told);

private:
    // The conversation's start: the interrupt lines, then the ports.
    void connect(QtestPeer& peer, const sim::MachineConfig& config, std::chrono::milliseconds answer_limit,
                 std::chrono::milliseconds conversation_limit, Repeats repeats);
    void make_private_dir();
    void remove_private_dir();

    std::filesystem::path dir_;  // disk images and QEMU's standard error, until QEMU runs
    QemuCommand command_;
    std::unique_ptr<QemuProcess> qemu_;
    std::unique_ptr<QtestLink> link_;
    std::unique_ptr<sim::Machine> machine_;
    std::array<std::unique_ptr<QemuChannel>, 2> channels_;  // QEMU's IRQ 14 and 15 with them
    std::array<std::array<QemuIdePort*, 2>, 2> ports_{};
};

}  // namespace qemupc

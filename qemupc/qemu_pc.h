// The simulated PC with QEMU's IDE controller and drives in place of its own.
//
// Time, ticks, delays, keyboard and heap are the simulated PC's, on virtual
// time, and with them the kit's interrupt controllers, BIOS and screen
// (pckit/). Every access to the two IDE channels' ports goes to a QEMU
// started for this PC (no guest, CPU stopped) over the qtest protocol, and
// QEMU's IRQ 14 and 15 drive the kit's interrupt controllers. QEMU lives as
// long as this object; the disk images made for it are gone from the file
// system once it has opened them.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

class QemuPc {
public:
    // Starts QEMU for `config`'s layout; throws LayoutError or QemuError.
    // Each of QEMU's answers must come within `answer_limit`, and all of
    // them within `conversation_limit` together.
    explicit QemuPc(const sim::MachineConfig& config, std::chrono::milliseconds answer_limit = kAnswerLimit,
                    std::chrono::milliseconds conversation_limit = kConversationLimit);
    // The same PC on a peer that is already there (a stand-in for QEMU);
    // it needs no command line, and `peer` must outlive the PC.
    QemuPc(const sim::MachineConfig& config, QtestPeer& peer, std::chrono::milliseconds answer_limit = kAnswerLimit,
           std::chrono::milliseconds conversation_limit = kConversationLimit);
    ~QemuPc();
    QemuPc(const QemuPc&) = delete;
    QemuPc& operator=(const QemuPc&) = delete;

    sim::Machine& machine() { return *machine_; }
    // One line per drive QEMU cannot model in full.
    const std::vector<std::string>& notes() const { return command_.notes; }
    const std::vector<std::string>& qemu_argv() const { return command_.argv; }
    pid_t qemu_pid() const { return qemu_ ? qemu_->pid() : -1; }
    std::uint64_t qemu_commands() const { return link_->commands(); }

private:
    // The conversation's start: the interrupt lines, then the ports.
    void connect(QtestPeer& peer, const sim::MachineConfig& config, std::chrono::milliseconds answer_limit,
                 std::chrono::milliseconds conversation_limit);
    void make_private_dir();
    void remove_private_dir();

    std::filesystem::path dir_;  // disk images and QEMU's standard error, until QEMU runs
    QemuCommand command_;
    std::unique_ptr<QemuProcess> qemu_;
    std::unique_ptr<QtestLink> link_;
    std::array<bool, 2> lines_{};  // QEMU's IRQ 14 and 15
    std::array<std::array<QemuIdePort*, 2>, 2> ports_{};
    std::unique_ptr<sim::Machine> machine_;
};

}  // namespace qemupc

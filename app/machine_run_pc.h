// The two PCs a machine file describes: the simulated PC, and the simulated
// PC with QEMU's IDE devices in place of its own. Both are a sim::Machine,
// so both know what only a simulation knows: virtual time, every port
// access, each drive's flash and whether it stayed in upgrade mode.
#pragma once

#include <memory>

#include "app/pc_table.h"
#include "app/run_pc.h"
#include "qemupc/qemu_pc.h"
#include "sim/machine.h"
#include "sim/machine_config.h"

namespace app {

// A run stopped by a fault the PC cannot carry on from (a farfree of a block
// it never handed out, say, or QEMU gone): not the program's own exit.
constexpr int kStoppedStatus = 4;

class MachineRunPc : public RunPc {
public:
    pckit::KitPc& kit() override { return machine_; }
    sim::Machine* machine() override { return &machine_; }
    void type_lines(LineSource source) override { machine_.keyboard().set_line_source(std::move(source)); }
    TaskEnd run(WriteGuard::Purpose purpose, const GuardedTask& task) override {
        return run_guarded(*this, machine_, purpose, task);
    }
    PcStop stopped(const std::exception& fault) override;
    void tell_drives(RunSummary& summary) override;
    std::string report_text(const RunRecord& record) override;

protected:
    MachineRunPc(sim::Machine& machine, const sim::MachineConfig& config) : machine_(machine), config_(config) {}

private:
    sim::Machine& machine_;
    sim::MachineConfig config_;
};

class SimulatedRunPc final : public MachineRunPc {
public:
    SimulatedRunPc(std::unique_ptr<sim::Machine> machine, const sim::MachineConfig& config)
        : MachineRunPc(*machine, config), owned_(std::move(machine)) {}

private:
    std::unique_ptr<sim::Machine> owned_;
};

class QemuRunPc final : public MachineRunPc {
public:
    QemuRunPc(std::unique_ptr<qemupc::QemuPc> qemu, const sim::MachineConfig& config)
        : MachineRunPc(qemu->machine(), config), qemu_(std::move(qemu)) {}
    qemupc::QemuPc* qemu() override { return qemu_.get(); }
    PcStop stopped(const std::exception& fault) override;

private:
    std::unique_ptr<qemupc::QemuPc> qemu_;  // QEMU runs for as long as this lives
};

BuiltPc build_simulated_pc(const Options& options, const PcPlan& plan);
BuiltPc build_qemu_pc(const Options& options, const PcPlan& plan);

}  // namespace app

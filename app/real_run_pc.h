// The real PC of a run (--hardware): the program's ports on this PC's IDE
// channels (moved by --channel), its keys from standard input, and after the
// run a look at each drive the run put into upgrade mode.
#pragma once

#include <memory>

#include "app/discovery_recorder.h"
#include "app/hardware.h"
#include "app/pc_table.h"
#include "app/run_pc.h"
#include "realpc/channel_map.h"
#include "realpc/port_bus.h"
#include "realpc/real_pc.h"
#include "realpc/time_source.h"

namespace app {

class RealRunPc final : public RunPc {
public:
    // Keys come from `input_fd`; with `record` a recorder watches the
    // discovery on the way to `ports`. The program's clock is `time`.
    RealRunPc(realpc::PortBus& ports, const realpc::ChannelMap& channels, bool record, int input_fd,
              realpc::TimeSource& time = realpc::system_time());

    pckit::KitPc& kit() override { return pc_; }
    void type_lines(LineSource source) override { pc_.set_line_source(std::move(source)); }
    bool reads_its_own_keys() const override { return true; }
    TaskEnd run(WriteGuard::Purpose purpose, const GuardedTask& task) override {
        return run_guarded(*this, pc_, purpose, task);
    }
    PcStop stopped(const std::exception& fault) override;
    void after_run(const TaskEnd& ended) override;
    void tell_drives(RunSummary& summary) override;
    std::string report_text(const RunRecord& record) override;
    std::string closing_note(const TaskEnd& ended, bool read_pass) override;
    DiscoveryRecorder* recorder() override { return record_ ? &recorder_ : nullptr; }

private:
    realpc::ChannelMap channels_;
    realpc::MappedPortBus mapped_;
    DiscoveryRecorder recorder_;
    bool record_;
    realpc::RealPc pc_;
    AfterLeaves after_leave_;
};

// Refuses with status 2 and one line when this PC cannot be used (not
// Linux/x86, no port I/O, a kernel driver on the ports).
BuiltPc build_real_pc(const Options& options, const PcPlan& plan);

}  // namespace app

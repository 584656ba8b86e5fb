// The PCs a run can go on, one row each: the simulated PC (the default),
// the simulated PC with QEMU's IDE devices, and the real PC. A row names
// its option, the options that go with it alone and those it takes no part
// in, and builds the PC; the run's one path (app/run.h) does the rest.
// Another PC is one row here, its folder, and the RunPc (app/run_pc.h)
// that puts the two together.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/run_pc.h"
#include "sim/machine_config.h"

namespace app {

// What the run's outputs are checked against before the PC is built.
struct PcPlan {
    std::optional<sim::MachineConfig> machine;  // the PC the machine file (or the demo) describes
};

// A built PC, or none with the host's status (its line already told).
struct BuiltPc {
    std::unique_ptr<RunPc> pc;
    int status = 0;
};

struct PcRow {
    std::string_view name{};       // "simulated", "QEMU", "real"
    std::string_view option{};     // the option that picks it; empty for the default
    bool Options::*chosen = nullptr;  // where parse_options puts that option; null for the default
    bool machine_file = false;     // a machine file (--machine, or the demo PC) describes it
    std::vector<std::string_view> only_with{};  // options that go with this PC alone
    std::vector<std::string_view> refuses{};    // options given with it that it has no use for ...
    std::string_view refused_because{};         // ... and why
    std::function<BuiltPc(const Options&, const PcPlan&)> build{};
};

const std::vector<PcRow>& pc_table();
// The row the options chose.
const PcRow& pc_row(const Options& options);

// The first problem of the PC options given (`given` tells whether an option
// is on the command line): two PCs at once, an option without its PC, an
// option the chosen PC has no use for.
std::optional<std::string> pc_option_problem(const std::function<bool(std::string_view)>& given);

}  // namespace app

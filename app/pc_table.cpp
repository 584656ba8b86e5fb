/*
 * Holds the selectable PCs as data, so that choosing one and checking its options are loops over
 * the same rows. The order matters in one place: the default must stay at the front.
 */
#include "app/pc_table.h"

#include "app/machine_run_pc.h"
#include "app/real_run_pc.h"

namespace app {

const std::vector<PcRow>& pc_table() {
    static const std::vector<PcRow> rows = {
        {.name = "simulated", .machine_file = true, .build = build_simulated_pc},
        {.name = "real",
         .option = "--hardware",
         .chosen = &Options::hardware,
         .only_with = {"--record", "--channel", "--list-controllers"},
         .refuses = {"--machine", "--dump", "--trace", "--speed", "--budget"},
         .refused_because = "is for the simulated PC",
         .build = build_real_pc},
        {.name = "QEMU",
         .option = "--qemu",
         .chosen = &Options::qemu,
         .machine_file = true,
         .only_with = {"--qemu-limit"},
         .build = build_qemu_pc},
    };
    return rows;
}

const PcRow& pc_row(const Options& options) {
    for (const PcRow& row : pc_table())
        if (row.chosen && options.*row.chosen) return row;
    // The default's `chosen` is null, so the loop passes over it and it is reached here, when no
    // other row was chosen.
    return pc_table().front();
}

std::optional<std::string> pc_option_problem(const std::function<bool(std::string_view)>& given) {
    const std::vector<PcRow>& rows = pc_table();
    // The default has no option and so is never picked here.
    auto picked = [&](const PcRow& row) { return !row.option.empty() && given(row.option); };
    // --hardware with --qemu gives "--qemu: not with --hardware". This check comes first, so at
    // most one row is picked in the loops below.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (picked(rows[i]) && picked(rows[j]))
                return std::string(rows[j].option) + ": not with " + std::string(rows[i].option);
    // --channel without --hardware gives "--channel: only with --hardware".
    for (const PcRow& row : rows)
        for (std::string_view name : row.only_with)
            if (given(name) && !picked(row)) return std::string(name) + ": only with " + std::string(row.option);
    for (const PcRow& row : rows) {
        if (!picked(row)) continue;
        for (std::string_view name : row.refuses)
            if (given(name))
                return std::string(row.option) + ": " + std::string(name) + " " + std::string(row.refused_because);
    }
    return std::nullopt;
}

}  // namespace app

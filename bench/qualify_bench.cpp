// The default qualification matrix run by 1, 2, 4 and 8 worker processes:
// cells per second, per second and core, the parallel efficiency against one
// worker (1.0 is linear), and the share of the workers' time spent beyond the
// cells' own simulated work (starting workers, handing out cells, reading
// records, and workers idle at the end). The machine's load is reported
// beside them: the workers share its cores with whatever else runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "app/image_in_use.h"
#include "app/qualify/matrix.h"
#include "app/qualify/record.h"
#include "app/qualify/workers.h"

namespace {

using namespace app::qualify;

double load_average() {
    double load = 0;
    if (std::FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

void BM_DefaultMatrix(benchmark::State& state) {
    static std::map<int, double> wall_by_jobs;
    const int jobs = static_cast<int>(state.range(0));
    if (jobs > available_cores()) {
        state.SkipWithError("more workers than this machine's cores");
        return;
    }
    MatrixDefinition definition;
    definition.revisions = demo_revisions();
    definition.pattern = app::image_in_use().revision_pattern;
    const std::vector<Cell> cells = build_cells(definition);
    const std::vector<std::uint8_t>& image = app::image_in_use().firmware;
    const std::size_t timeline = timeline_cell(cells, definition.pattern);
    std::vector<std::size_t> indices;
    for (const Cell& cell : cells) indices.push_back(cell.index);
    RunCell run = [&](std::size_t index) {
        CellLine line = run_and_record(cells[index], index == timeline, image);
        return WorkerRecord{std::move(line.text), line.failed};
    };
    LostCell lost = [](std::size_t, const std::string& why) { return WorkerRecord{why, true}; };
    const double load_before = load_average();
    WorkerRun worked;
    for (auto _ : state) {
        worked = run_in_workers(indices, jobs, run, lost, {}, 600);
        state.SetIterationTime(worked.wall_seconds);
    }
    wall_by_jobs[jobs] = worked.wall_seconds;
    const double cells_run = static_cast<double>(cells.size());
    state.counters["cells"] = cells_run;
    state.counters["cells_per_s"] = cells_run / worked.wall_seconds;
    state.counters["cells_per_s_core"] = cells_run / worked.wall_seconds / jobs;
    state.counters["beyond_cells"] = 1 - worked.cell_seconds / (worked.wall_seconds * jobs);
    if (wall_by_jobs.count(1)) state.counters["efficiency"] = wall_by_jobs[1] / (worked.wall_seconds * jobs);
    state.counters["load_before"] = load_before;
    state.counters["load_after"] = load_average();
}

BENCHMARK(BM_DefaultMatrix)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

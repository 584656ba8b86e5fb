// What a run costs on the host: a whole upgrade of one drive with each
// write method, the same on the demo PC (a disk beside the drive, whose
// latches take every task-file write too), a discovery of four positions,
// and one simulated port access with the trace off and on. The virtual time of the same run is
// reported beside the host time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/machine_config.h"
#include "sim/trace.h"
#include "harness/scenario.h"

namespace {

// Host time per port access and the virtual time of one run.
void report(benchmark::State& state, const sim::Machine& pc) {
    const auto accesses = static_cast<double>(pc.port_accesses());
    state.counters["virtual_s"] = static_cast<double>(const_cast<sim::Machine&>(pc).clock().now()) / 1e9;
    state.counters["port_accesses"] = accesses;
    state.counters["host_per_access"] =
        benchmark::Counter(accesses, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_upgrade(benchmark::State& state, const sim::MachineConfig& config) {
    for (auto _ : state) {
        scenario::Result run = scenario::run(config, "1\r");
        if (run.status != 0 || !run.console_has("Finished!")) {
            state.SkipWithError("the upgrade did not finish");
            return;
        }
        state.PauseTiming();
        report(state, *run.machine);
        run.machine.reset();
        state.ResumeTiming();
    }
}

void run_upgrade(benchmark::State& state, const char* chip) {
    run_upgrade(state, scenario::machine({scenario::cdrw(1, "Y.1W", chip)}));
}

void BM_UpgradeBytePrograms_SST39SF020(benchmark::State& state) { run_upgrade(state, "SST39SF020"); }
void BM_UpgradePageWrites_W29C020(benchmark::State& state) { run_upgrade(state, "W29C020CP"); }
// The first drive of the demo PC: the SST39SF020 upgrade with a disk as master.
void BM_UpgradeOnDemoPc(benchmark::State& state) { run_upgrade(state, sim::demo_machine()); }

void BM_DiscoveryOfFourPositions(benchmark::State& state) {
    const sim::MachineConfig config = scenario::machine(
        {scenario::cdrom(0), scenario::cdrw(1), scenario::cdrom(2, "D.3B"), scenario::cdrw(3, "y.2w", "W29C020CP")});
    for (auto _ : state) {
        scenario::Result run = scenario::run(config, "q\r");  // listed, then refused: no upgrade
        if (!run.screen_has("[4] : ")) {
            state.SkipWithError("four drives were not listed");
            return;
        }
        state.PauseTiming();
        report(state, *run.machine);
        run.machine.reset();
        state.ResumeTiming();
    }
}

// One Status read of an idle drive on channel 1, as the program's polls do.
enum class Trace { Off, Recorded, Decoded };

void port_access(benchmark::State& state, Trace trace) {
    sim::Machine pc(scenario::machine({scenario::cdrw(0)}));
    std::vector<sim::BusAccess> recorded;
    recorded.reserve(1 << 16);
    std::FILE* null = std::fopen("/dev/null", "w");
    std::setvbuf(null, nullptr, _IOFBF, std::size_t{1} << 20);
    if (trace == Trace::Recorded)
        pc.set_trace([&recorded](const sim::BusAccess& access) {
            if (recorded.size() == recorded.capacity()) recorded.clear();
            recorded.push_back(access);
        });
    if (trace == Trace::Decoded)  // as the host's --trace writes it
        pc.set_trace([null](const sim::BusAccess& access) {
            char line[sim::kTraceLineMax];
            std::fwrite(line, 1, sim::describe_line(access, line), null);
        });
    for (auto _ : state) benchmark::DoNotOptimize(pc.inb(0x1F7));
    state.counters["virtual_s"] = static_cast<double>(pc.clock().now()) / 1e9;
    pc.set_trace({});
    std::fclose(null);
}

void BM_PortAccess_TraceOff(benchmark::State& state) { port_access(state, Trace::Off); }
void BM_PortAccess_TraceRecorded(benchmark::State& state) { port_access(state, Trace::Recorded); }
void BM_PortAccess_TraceDecoded(benchmark::State& state) { port_access(state, Trace::Decoded); }

}  // namespace

BENCHMARK(BM_UpgradeBytePrograms_SST39SF020)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpgradePageWrites_W29C020)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpgradeOnDemoPc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryOfFourPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PortAccess_TraceOff);
BENCHMARK(BM_PortAccess_TraceRecorded);
BENCHMARK(BM_PortAccess_TraceDecoded);

BENCHMARK_MAIN();

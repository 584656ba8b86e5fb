#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench/) and runs them. Extra
# arguments go to Google Benchmark, e.g.:
#   scripts/bench.sh --benchmark_filter=PortAccess --benchmark_repetitions=5
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCDRW_TESTS=OFF -DCDRW_BENCHMARKS=ON >/dev/null
cmake --build build-bench --target cdrw_bench
exec build-bench/bench/cdrw_bench "$@"

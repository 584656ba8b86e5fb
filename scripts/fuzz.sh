#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs them side by
# side, each for a bounded time on a copy of its corpus (fuzz/corpus/<target>/,
# kept in the build tree under fuzz-runs/). Fails when a target finds
# anything: a crash, a sanitizer report, a broken property, a time-out or
# running out of memory.
#   scripts/fuzz.sh               20 s per target
#   scripts/fuzz.sh 600           the long campaign: 600 s per target
#   scripts/fuzz.sh --build-only  only build the targets
#   scripts/fuzz.sh --run-only [--in DIR] [SECONDS]
#                                 only run them, from build-fuzz/ or from the
#                                 build tree DIR (the test command's sanitizer
#                                 build, build-asan/, builds them with its tests)
# libFuzzer looks at the clock only between inputs, and it always runs the
# whole corpus first: fuzz_upgrade's inputs are whole upgrades (some with
# every retry) under the sanitizers, so its corpus alone takes longer than
# 20 s, and that target ends when its corpus has run.
# What a target finds is left in build-fuzz/fuzz-runs/<target>/findings/;
# CDRW_FUZZ_SHOW=1 build-fuzz/fuzz/<target> FILE shows the run of one input.
set -euo pipefail
cd "$(dirname "$0")/.."
build=yes
run=yes
tree=build-fuzz
usage() { echo "usage: scripts/fuzz.sh [--build-only | --run-only [--in DIR]] [SECONDS]" >&2; exit 2; }
case "${1:-}" in
  --build-only) run=no; shift ;;
  --run-only)
    build=no
    shift
    if [ "${1:-}" = --in ]; then
      [ $# -ge 2 ] || usage
      tree=$2
      shift 2
    fi
    ;;
esac
seconds=${1:-20}
case "$seconds" in ''|*[!0-9]*) usage ;; esac

targets=(fuzz_discovery fuzz_upgrade fuzz_machine_file fuzz_ioports fuzz_interrupt_timing fuzz_release_file
         fuzz_sysfs fuzz_qtest_answer fuzz_qemu_start fuzz_after_leave fuzz_recording fuzz_results_file)
if [ $build = yes ]; then
  scripts/deps.sh
  for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (Debian packages clang, libclang-rt-14-dev)" >&2; exit 1; }
  done
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCDRW_WERROR=ON -DCDRW_FUZZ=ON -DCDRW_TESTS=OFF -DCDRW_BENCHMARKS=OFF >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
fi
[ $run = yes ] || exit 0

for target in "${targets[@]}"; do
  [ -x "$tree/fuzz/$target" ] || { echo "fuzz.sh: $tree/fuzz/$target is not built" >&2; exit 1; }
done
tree=$(cd "$tree" && pwd)

run_target() {  # TARGET: its run, in its own directory
  local target=$1 work=$tree/fuzz-runs/$1 max_len=4096
  # A machine file nests deep enough to overflow the parser's stack only at
  # tens of KB (the regression seed is 62 KB); 128 KB reaches past that.
  [ "$target" = fuzz_machine_file ] && max_len=131072
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/findings"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  # One input may take a few seconds (a whole upgrade with its retries);
  # a real hang is stopped by the virtual-time budget well before -timeout.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$tree/fuzz/$target" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 \
     -max_len="$max_len" -report_slow_units=120 -artifact_prefix=findings/ -print_final_stats=1 corpus \
     >log.txt 2>&1)
}

declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  work=$tree/fuzz-runs/$target
  result=0
  wait "${pids[$target]}" || result=$?
  echo "=== $target: ${seconds} s"
  [ $result -eq 0 ] || status=1
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)|DONE" "$work/log.txt" | tail -3 || true
  # A slow input is kept for a look but is no finding: several whole
  # upgrades in one run take their time.
  found=$(ls "$work/findings" | grep -v '^slow-unit-' || true)
  if [ -n "$found" ]; then
    status=1
    echo "$target found something:"; echo "$found"
    grep -A20 -E "ERROR|property broken|deadly signal|timeout" "$work/log.txt" | head -40 || true
  fi
done
[ $status -eq 0 ] && echo "fuzz.sh: nothing found" || echo "fuzz.sh: see $tree/fuzz-runs/*/findings" >&2
exit $status

#!/usr/bin/env bash
# The test command: every test in a normal build (build/, the compiler a
# user's build takes) and in an AddressSanitizer + UndefinedBehaviorSanitizer
# build with leak checking (build-asan/, clang), then a bounded run of each
# fuzz target (scripts/fuzz.sh). The sanitizer build also builds the fuzz
# targets: they are the same libraries with the same checks, and clang's
# sanitizer builds take a third of the time GCC's do.
#
# Phases overlap where one alone leaves cores idle (its last long test, its
# last links, the one fuzz target whose corpus outlasts the others): the
# normal tests run beside the sanitizer build, and the fuzz runs beside the
# sanitizer build's tests. The sanitizer build's tests leave out what the
# sanitizers add nothing to: the two QEMU tests (they compare the host and the
# simulated PC with QEMU's devices) and the live image's boots, the package
# test (it packs the files)
# and the tmux test (the terminal code runs under the sanitizers in the host
# tests); these run in the normal build only, and the sanitizer build does
# not build the QEMU tests. Each phase's output goes to
# build-logs/<phase>.log and is shown when the phase ends.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
logs=build-logs
rm -rf "$logs"
mkdir -p "$logs"
start=$SECONDS
status=0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Line tables only (-g1): a sanitizer's report still names file and line,
# and the builds take about a quarter less time than with full debug info.
build() {  # DIR [cmake options]
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCDRW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}
tests() {  # DIR [ctest options]
  local dir=$1
  shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}
# Runs a phase in the background with its output in its log.
begin() {  # NAME COMMAND...
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  eval "pid_$name=$!"
}
# Waits for a phase and shows its log; a failed phase fails the command.
end() {  # NAME
  local name=$1 pid
  eval "pid=\$pid_$name"
  local result=0
  wait "$pid" || result=$?
  echo "=== $name (done at $((SECONDS - start)) s)"
  cat "$logs/$name.log"
  if [ $result -ne 0 ]; then
    echo "=== $name FAILED (status $result)"
    status=1
  fi
  return $result
}

sanitizer_build() {
  # A tree configured with another compiler would keep it: start that one anew.
  if [ -f build-asan/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' build-asan/CMakeCache.txt; then
    rm -rf build-asan
  fi
  CC=clang CXX=clang++ build build-asan -DCDRW_SANITIZE=ON -DCDRW_FUZZ=ON -DCDRW_QEMU_TESTS=OFF
}

begin normal_build build build
if end normal_build; then
  begin normal_tests tests build
fi
begin asan_build sanitizer_build
if end asan_build; then
  begin fuzz_runs scripts/fuzz.sh --run-only --in build-asan
  begin asan_tests tests build-asan -E '^(debian_package|terminal_tmux)$'
fi
[ -n "${pid_normal_tests:-}" ] && end normal_tests || true
[ -n "${pid_asan_tests:-}" ] && end asan_tests || true
[ -n "${pid_fuzz_runs:-}" ] && end fuzz_runs || true

echo "=== test.sh: $((SECONDS - start)) s, $([ $status -eq 0 ] && echo "all passed" || echo "FAILED")"
exit $status

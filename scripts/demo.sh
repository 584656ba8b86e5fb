#!/usr/bin/env bash
# Builds the updater and runs it on the built-in demo PC. Arguments go to
# the host, e.g.:  scripts/demo.sh --keys '1\r3\r' --screen
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2  # the build talks on stderr: stdout is the run's alone
cmake -S . -B build -G Ninja -DCDRW_BENCHMARKS=OFF >&2
cmake --build build --target cdrwupd >&2
exec build/cdrwupd "$@"

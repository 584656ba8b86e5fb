#!/usr/bin/env bash
# Builds the updater as it ships (Release: link-time optimisation and a
# profile the build trains itself, in build-release/) and runs it on the
# built-in demo PC. Arguments go to the host, e.g.:
#   scripts/demo.sh --keys '1\r3\r' --screen
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2  # the build talks on stderr: stdout is the run's alone
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCDRW_TESTS=OFF -DCDRW_BENCHMARKS=OFF >&2
cmake --build build-release --target cdrwupd >&2
exec build-release/cdrwupd "$@"

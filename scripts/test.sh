#!/usr/bin/env bash
# Builds and runs every test twice: in a normal build (build/) and in an
# AddressSanitizer + UndefinedBehaviorSanitizer build with leak checking
# (build-asan/); then a short run of each fuzz target (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
status=0
for variant in normal asan; do
  if [ "$variant" = normal ]; then
    dir=build; flags=()
  else
    dir=build-asan; flags=(-DCDRW_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  fi
  echo "=== $variant build ($dir)"
  cmake -S . -B "$dir" -G Ninja -DCDRW_WERROR=ON "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== $variant tests"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure || status=1
done
echo "=== fuzz targets, short run"
scripts/fuzz.sh || status=1
exit $status

#!/usr/bin/env bash
# The comparison of the simulated PC with QEMU's IDE devices:
#
#   scripts/qemu-peer-test.sh PEER_TESTS [gtest options]
#
# Installs qemu-system-x86 when it is missing and this runs as root, as
# scripts/qemu-test.sh does; exits 77 (skipped) when QEMU cannot be had.
set -euo pipefail
tests=${1:?usage: scripts/qemu-peer-test.sh PEER_TESTS [gtest options]}
shift

skip() { echo "SKIP: $*"; exit 77; }

if ! command -v qemu-system-x86_64 >/dev/null; then
  [ "$(id -u)" -eq 0 ] || skip "qemu-system-x86_64 is missing and only root can install it (apt-get install qemu-system-x86)"
  command -v apt-get >/dev/null || skip "qemu-system-x86_64 is missing and there is no apt-get to install it"
  echo "Installing qemu-system-x86"
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  install() { timeout 900 apt-get install -y -q --no-install-recommends qemu-system-x86 >"$log" 2>&1; }
  install || { timeout 300 apt-get update -q >>"$log" 2>&1 && install; } ||
    skip "qemu-system-x86 cannot be installed (see $log)"
  command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86 installed no qemu-system-x86_64"
fi
exec "$tests" "$@"

#!/usr/bin/env bash
# The QEMU test of cdrwupd --hardware: boots a Linux kernel under QEMU (TCG)
# with the updater as the guest's program, and checks what the operator sees.
#
#   scripts/qemu-test.sh BUILD_DIR
#
# Installs qemu-system-x86 when it is missing and this runs as root; fetches
# Debian's kernel (the package linux-image-amd64 points at) with
# `apt-get download` and unpacks the image and the ata_piix modules with
# dpkg-deb, so that no install script runs, into BUILD_DIR/qemu-cache.
# Exits 77 (skipped) only when QEMU cannot be installed.
set -euo pipefail

build=$(cd "${1:?usage: scripts/qemu-test.sh BUILD_DIR}" && pwd)
cache=$build/qemu-cache
work=$build/qemu-work
mkdir -p "$cache" "$work"
started=$SECONDS

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
as_root() { [ "$(id -u)" -eq 0 ]; }

apt_updated=no
apt_update() {
  [ "$apt_updated" = yes ] && return 0
  apt_updated=yes
  timeout 300 apt-get update -q >"$cache/apt-update.log" 2>&1
}

[ "$(uname -m)" = x86_64 ] || skip "the updater is built for $(uname -m), and the guest PC is x86-64"

# --- QEMU ----------------------------------------------------------------------
qemu=$(command -v qemu-system-x86_64 || true)
if [ -z "$qemu" ]; then
  as_root || skip "qemu-system-x86_64 is missing and only root can install it (apt-get install qemu-system-x86)"
  command -v apt-get >/dev/null || skip "qemu-system-x86_64 is missing and there is no apt-get to install it"
  echo "Installing qemu-system-x86"
  export DEBIAN_FRONTEND=noninteractive
  install() {
    timeout 900 apt-get install -y -q --no-install-recommends qemu-system-x86 >"$cache/apt-qemu.log" 2>&1
  }
  install || { apt_update && install; } || skip "qemu-system-x86 cannot be installed (see $cache/apt-qemu.log)"
  qemu=$(command -v qemu-system-x86_64) || skip "qemu-system-x86 installed no qemu-system-x86_64"
fi

# --- The kernel ------------------------------------------------------------------
kernel_dir=$cache/kernel
kernel=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
if [ -z "$kernel" ] || [ ! -f "$kernel_dir/load-order" ]; then
  rm -rf "$kernel_dir"
  mkdir -p "$kernel_dir"
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}' || true)
  if [ -z "$package" ] && as_root; then
    apt_update || true
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}' || true)
  fi
  [ -n "$package" ] || fail "apt-cache names no kernel package for linux-image-amd64"
  echo "Fetching $package"
  rm -f "$cache"/*.deb
  (cd "$cache" && timeout 600 apt-get download -q "$package" >"$cache/apt-download.log" 2>&1) ||
    fail "apt-get download $package failed (see $cache/apt-download.log)"
  deb=$(ls "$cache"/*.deb | head -n 1)
  # Only the image and the modules that claim the IDE ports, with the
  # modules they depend on: the whole package unpacks to hundreds of MB.
  unpack() { dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel_dir" --wildcards "$@"; }
  unpack './boot/vmlinuz-*'
  # Each module after the ones it needs, which its .modinfo names.
  : >"$kernel_dir/load-order.new"
  loaded=" "
  add() {
    local name=$1 module depends dep
    case "$loaded" in *" $name "*) return ;; esac
    unpack "*/$name.ko" || fail "$deb holds no module $name"
    module=$(find "$kernel_dir" -name "$name.ko" | head -n 1)
    depends=$(tr '\0' '\n' <"$module" | grep -a '^depends=' | head -n 1 | cut -d= -f2 | tr ',' ' ' || true)
    for dep in $depends; do add "$dep"; done
    loaded="$loaded$name "
    echo "$module" >>"$kernel_dir/load-order.new"
  }
  add ata_piix
  mv "$kernel_dir/load-order.new" "$kernel_dir/load-order"
  rm -f "$deb"
  kernel=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n 1)
fi

[ -x "$build/cdrwupd" ] || fail "$build/cdrwupd is not built"
[ -x "$build/tests/qemu/qemu_tests" ] || fail "$build/tests/qemu/qemu_tests is not built"

export CDRW_QEMU=$qemu
export CDRW_QEMU_KERNEL=$kernel
CDRW_QEMU_MODULES=$(paste -sd: "$kernel_dir/load-order")
export CDRW_QEMU_MODULES
export CDRW_QEMU_WORK=$work
echo "QEMU: $qemu ($("$qemu" --version | head -n 1)); kernel: $kernel"
status=0
timeout 800 "$build/tests/qemu/qemu_tests" || status=$?
echo "The QEMU test took $((SECONDS - started)) s"
exit $status

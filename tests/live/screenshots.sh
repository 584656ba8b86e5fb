#!/usr/bin/env bash
# The README's pictures of the live image: its menu and its drive list on the
# screen (tty1) of a QEMU PC with CD drives on both IDE channels, booted from
# a USB stick. Keys go to the screen's keyboard through QEMU's monitor, and
# the monitor's screendump is turned into PNG (netpbm's pnmtopng).
#
#   tests/live/screenshots.sh BUILD_DIR live/screenshots   (after scripts/live-image.sh BUILD_DIR)
set -euo pipefail

build=$(cd "${1:?usage: tests/live/screenshots.sh BUILD_DIR OUT_DIR}" && pwd)
out=$(cd "${2:?usage: tests/live/screenshots.sh BUILD_DIR OUT_DIR}" && pwd)
image=$build/cdrwupd-live.iso
work=$build/live-screenshots
rm -rf "$work"
mkdir -p "$work"
command -v pnmtopng >/dev/null || { echo "pnmtopng is missing (apt-get install netpbm)" >&2; exit 1; }

offset=$(( $(od -An -tu4 -j $((446 + 2 * 16 + 8)) -N4 "$image" | tr -d ' ') * 512 ))
cp "$image" "$work/stick.img"
mcopy -i "$work/stick.img@@$offset" "$build/live-cache/build-i386/firmware/cdrwupd-release.bin" ::/cdrwupd-release.bin

mkfifo "$work/monitor.in" "$work/monitor.out"
qemu-system-x86_64 -machine pc -accel tcg -m 128 -display none -serial null -no-reboot \
  -chardev "pipe,id=monitor,path=$work/monitor" -monitor chardev:monitor \
  -device usb-ehci,id=ehci -drive "file=$work/stick.img,if=none,id=stick,format=raw" \
  -device usb-storage,bus=ehci.0,drive=stick,bootindex=0 \
  -device ide-cd,bus=ide.0,unit=1,ver=Y.1W -device ide-cd,bus=ide.1,unit=0,ver=D.2A \
  -device ide-cd,bus=ide.1,unit=1,ver=y.3w &
qemu=$!
cat "$work/monitor.out" >"$work/monitor.log" &
reader=$!
trap 'kill $qemu $reader 2>/dev/null || true' EXIT
exec 3<>"$work/monitor.in"
monitor() { echo "$*" >&3; sleep 1; }
key() { monitor "sendkey $1"; }

sleep 30          # the boot, and the data stick found
key ret           # the menu again, with the stick
monitor "screendump $work/menu.ppm"
key 1
key ret
sleep 8
monitor "screendump $work/drive-list.ppm"
monitor quit
# QEMU has 30 s to quit; the trap kills it after that.
for _ in $(seq 60); do kill -0 $qemu 2>/dev/null || break; sleep 0.5; done
for shot in menu drive-list; do
  pnmtopng -compression 9 "$work/$shot.ppm" >"$out/$shot.png"
  echo "$out/$shot.png"
done

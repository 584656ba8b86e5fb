#!/usr/bin/env bash
# The live image's boot test: builds cdrwupd-live.iso (scripts/live-image.sh)
# and boots it under QEMU (TCG) four ways side by side, driving the menu on
# COM1 as an operator would:
#
#   cd32      a Pentium III with 128 MB, from an IDE CD; the data partition on
#             a second USB stick. The drive list, and a flash attempt on
#             QEMU's drive (which has no upgrade mode): refused without a
#             backup until the operator says so in words, then status 254.
#   usb-bios  BIOS, from a USB stick with the image on it: the drive list,
#             and the rehearsal on the simulated PC (a backup, a verify
#             against it, a flash), whose files are then read out of the
#             stick's data partition.
#   usb-uefi  UEFI (OVMF), from a USB stick: the drive list, the controllers,
#             and the frame buffer the screen's menu is on.
#   cd-both   BIOS, from an IDE CD, with CD drives on both IDE channels: the
#             list has all four; then the reboot.
#
#   tests/live/live_boot_test.sh BUILD_DIR
#
# First the menu's shell functions on fixtures (tests/live/functions_test.sh).
# Exits 77 (skipped) when the image or QEMU's UEFI firmware cannot be had.
set -uo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: tests/live/live_boot_test.sh BUILD_DIR}" && pwd)
work=$build/live-test
rm -rf "$work"
mkdir -p "$work"
. "$src/tests/live/guest.sh"

skip() { echo "SKIP: $*"; exit 77; }
started=$SECONDS

bash "$src/scripts/live-image.sh" "$build"
status=$?
[ $status -eq 77 ] && exit 77
[ $status -eq 0 ] || { echo "FAIL: scripts/live-image.sh ended with status $status"; exit 1; }
image=$build/cdrwupd-live.iso
release=$build/live-cache/build-i386/firmware/cdrwupd-release.bin
[ -f "$release" ] || { echo "FAIL: no release file at $release"; exit 1; }

# The menu's shell functions on fixtures, in the image's own busybox.
functions_failed=0
"$build/live-cache/busybox/bin/busybox" sh "$src/tests/live/functions_test.sh" || functions_failed=1

for qemu in qemu-system-i386 qemu-system-x86_64; do
  command -v $qemu >/dev/null || skip "$qemu is missing (apt-get install qemu-system-x86)"
done
ovmf=/usr/share/OVMF/OVMF_CODE.fd
if [ ! -f $ovmf ]; then
  [ "$(id -u)" -eq 0 ] || skip "the UEFI boot needs OVMF (apt-get install ovmf)"
  DEBIAN_FRONTEND=noninteractive timeout 600 apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 ovmf >"$work/apt-ovmf.log" 2>&1 ||
    skip "ovmf cannot be installed (see $work/apt-ovmf.log)"
fi

# The data partition inside the image: the MBR's third entry (its first
# sector, little-endian, at byte 8 of the entry).
data_offset=$(( $(od -An -tu4 -j $((446 + 2 * 16 + 8)) -N4 "$image" | tr -d ' ') * 512 ))
[ "$data_offset" -gt 0 ] || { echo "FAIL: $image has no third MBR partition"; exit 1; }
data_size=$(( $(od -An -tu4 -j $((446 + 2 * 16 + 12)) -N4 "$image" | tr -d ' ') * 512 ))
echo "The image: $(stat -c %s "$image") bytes, the data partition $data_size of them from byte $data_offset"

# A stick with the image on it and a release file on its data partition.
stick_with_image() {  # FILE
  cp "$image" "$1"
  mcopy -i "$1@@$data_offset" "$release" ::/cdrwupd-release.bin
}

common=(-machine pc -accel tcg -m 128 -display none -monitor none -no-reboot)
boot_seconds=300   # TCG, several guests side by side
run_seconds=300

# Waits for the menu the first time and says how long the boot took.
first_menu() {
  if ! wait_for "Choice: " $boot_seconds; then
    problem "no menu within $boot_seconds s; COM1 showed:
$(tail -c 3000 "$log")"
    return 1
  fi
  note "power-on to the menu: $(elapsed) s"
}

# Runs menu item 1 and checks the lines of its drive list.
check_drive_list() {  # LINE...
  local from
  type_line 1
  from=$mark
  must_wait "Press Enter for the menu." $run_seconds "the drive list did not end"
  expect_lines "$from" "$@"
  type_line ""
  must_wait "Choice: " 30 "no menu after the action"
}

power_off() {
  type_line 9
  guest_stop 90 || problem "the guest did not power off within 90 s"
}

# Files of a FAT image (IMAGE@@OFFSET) under FOLDER, one a line.
fat_files() { mdir -b -i "$1" "$2" 2>/dev/null | sed 's#.*/##'; }

# --- The four boots -----------------------------------------------------------------

boot_cd32() {
  mformat -C -i "$dir/stick.img" -T 32768 -h 64 -s 32 -v CDRWUPD ::
  mcopy -i "$dir/stick.img" "$release" ::/cdrwupd-release.bin
  guest_start qemu-system-i386 "${common[@]}" -cpu pentium3 \
    -drive "file=$image,if=none,id=live,media=cdrom,readonly=on" -device ide-cd,drive=live,bus=ide.0,unit=0,bootindex=0 \
    -device ide-cd,bus=ide.0,unit=1,ver=Y.1W \
    -usb -drive "file=$dir/stick.img,if=none,id=stick,format=raw" -device usb-storage,drive=stick
  first_menu || return
  expect_lines 0 "The IDE ports (0x1f0-0x1f7, 0x170-0x177, 0x3f6, 0x376) are free."
  check_drive_list "In this system, there are 2 drives on IDE port" \
    "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : 2.5+  )" \
    "[2] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.1W  )" \
    "  0 (channel 1 master): QEMU QEMU DVD-ROM, revision 2.5+" \
    "  1 (channel 1 slave): QEMU QEMU DVD-ROM, revision Y.1W"
  # No backup of the drive: words other than the override flash nothing.
  local from=$mark
  type_line 3
  answer "Release file (number, Enter: back): " 1
  answer "IDE position of the drive to flash (0-3, Enter: back): " 1
  answer "> " "flash it anyway"
  must_wait "Not flashed." 30 "a flash without a backup and without the override was not refused"
  expect_lines "$from" "  1  cdrwupd-release.bin: 262144 bytes, for revisions Y.*W" \
    "There is no backup of this drive (position 1, QEMU QEMU DVD-ROM) in data/backups."
  type_line ""
  # The override, and QEMU's drive fails the upgrade-mode entry.
  from=$mark
  answer "Choice: " 3
  answer "Release file (number, Enter: back): " 1
  answer "IDE position of the drive to flash (0-3, Enter: back): " 1
  answer "> " "flash without a backup"
  answer "Type yes: " yes
  local flash_from=$mark
  if wait_for "cdrwupd ended with status " $run_seconds && wait_for "Press Enter for the menu." 30; then
    expect_lines "$flash_from" "cdrwupd ended with status 254: the drive did not reach its upgrade mode" \
      "The drive was NOT upgraded." "ERR:fail to initial IDE port, check the IDE port!"
    note "flash attempt on QEMU's drive: $(shown_since "$flash_from" | grep -a '^cdrwupd ended')"
  else
    problem "the flash did not end within $run_seconds s:
$(shown_since "$from" | tail -n 30)"
  fi
  type_line ""
  must_wait "Choice: " 30 "no menu after the action"
  power_off
  local logs reports
  logs=$(fat_files "$dir/stick.img" ::/logs)
  reports=$(fat_files "$dir/stick.img" ::/reports)
  echo "$logs" | grep -q -- '-pos1-QEMU_QEMU_DVD-ROM-flash\.txt$' || problem "no flash log on the stick: $logs"
  echo "$logs" | grep -q -- '-list\.txt$' || problem "no log of the drive list on the stick: $logs"
  local report
  report=$(echo "$reports" | grep -- '-pos1-QEMU_QEMU_DVD-ROM-flash\.json$' | head -n 1)
  if [ -z "$report" ]; then
    problem "no flash report on the stick: $reports"
  else
    mtype -i "$dir/stick.img" "::/reports/$report" | grep -q '"exit_status": 254' ||
      problem "the flash report does not say 254"
  fi
}

boot_usb_bios() {
  stick_with_image "$dir/stick.img"
  guest_start qemu-system-x86_64 "${common[@]}" \
    -device usb-ehci,id=ehci -drive "file=$dir/stick.img,if=none,id=stick,format=raw" \
    -device usb-storage,bus=ehci.0,drive=stick,bootindex=0 \
    -device ide-cd,bus=ide.1,unit=0,ver=D.2A
  first_menu || return
  check_drive_list "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : D.2A  )" \
    "  2 (channel 2 master): QEMU QEMU DVD-ROM, revision D.2A"
  # The rehearsal, on the built-in simulated PC.
  type_line 6
  must_wait "REHEARSAL on the updater's built-in simulated PC: this PC's drives are not touched." 30 "no rehearsal"
  must_wait "Choice: " 30 "no menu after the action"
  check_drive_list "  1 (channel 1 slave): VORN CD-RW RW-8432, revision Y.1W" \
    "  2 (channel 2 master): VORN DVD-ROM DV-516, revision D.2A" \
    "  3 (channel 2 slave): VORN CD-RW RW-1610, revision y.2w"
  local from=$mark
  type_line 2
  answer "IDE position of the drive to back up (0-3, Enter: back): " 1
  must_wait "Press Enter for the menu." $run_seconds "the backup did not end"
  expect_lines "$from" "cdrwupd ended with status 0: finished"
  type_line ""
  from=$mark
  answer "Choice: " 4
  answer "File (number, Enter: back): " 1
  answer "IDE position of the drive to verify (0-3, Enter: back): " 1
  must_wait "Press Enter for the menu." $run_seconds "the verify did not end"
  expect_lines "$from" "cdrwupd ended with status 0: finished"
  type_line ""
  from=$mark
  answer "Choice: " 3
  answer "Release file (number, Enter: back): " 1
  answer "IDE position of the drive to flash (0-3, Enter: back): " 1
  answer "Type yes: " yes
  must_wait "Press Enter for the menu." $run_seconds "the flash did not end"
  expect_lines "$from" "cdrwupd ended with status 0: finished" "The drive was upgraded. Reboot the PC before using it."
  shown_since "$from" | grep -qa "^Backup of this drive: data/rehearsal/backups/.*-pos1-VORN_CD-RW_RW-8432.bin" ||
    problem "the flash did not find the backup:
$(shown_since "$from")"
  type_line ""
  must_wait "Choice: " 30 "no menu after the action"
  power_off
  # What the rehearsal left on the stick.
  local part="$dir/stick.img@@$data_offset" backups reports logs
  backups=$(fat_files "$part" ::/rehearsal/backups)
  reports=$(fat_files "$part" ::/rehearsal/reports)
  logs=$(fat_files "$part" ::/rehearsal/logs)
  local backup
  backup=$(echo "$backups" | grep -- '-pos1-VORN_CD-RW_RW-8432\.bin$' | head -n 1)
  if [ -z "$backup" ]; then
    problem "no backup on the stick: $backups"
  else
    mcopy -n -i "$part" "::/rehearsal/backups/$backup" "$dir/backup.bin"
    [ "$(stat -c %s "$dir/backup.bin")" -eq 262144 ] || problem "the backup is not 262144 bytes"
    echo "$backups" | grep -qxF "$backup.json" || problem "no $backup.json beside the backup"
  fi
  local report
  report=$(echo "$reports" | grep -- '-pos1-VORN_CD-RW_RW-8432-flash\.json$' | head -n 1)
  if [ -z "$report" ]; then
    problem "no flash report on the stick: $reports"
  else
    mtype -i "$part" "::/rehearsal/reports/$report" | grep -q '"outcome": "upgraded"' ||
      problem "the flash report does not say upgraded"
  fi
  for kind in backup flash; do
    echo "$logs" | grep -q -- "-pos1-VORN_CD-RW_RW-8432-$kind\.txt$" || problem "no $kind log on the stick: $logs"
  done
}

boot_usb_uefi() {
  stick_with_image "$dir/stick.img"
  cp /usr/share/OVMF/OVMF_VARS.fd "$dir/vars.fd"
  guest_start qemu-system-x86_64 "${common[@]}" \
    -drive "if=pflash,format=raw,readonly=on,file=$ovmf" -drive "if=pflash,format=raw,file=$dir/vars.fd" \
    -device qemu-xhci,id=xhci -drive "file=$dir/stick.img,if=none,id=stick,format=raw" \
    -device usb-storage,bus=xhci.0,drive=stick,bootindex=0 \
    -device ide-cd,bus=ide.0,unit=1,ver=Y.2W
  first_menu || return
  check_drive_list "[1] : QEMU    QEMU DVD-ROM     ( firmware versin : Y.2W  )" \
    "  1 (channel 1 slave): QEMU QEMU DVD-ROM, revision Y.2W"
  local from=$mark
  type_line 5
  must_wait "Press Enter for the menu." 60 "the controller list did not end"
  expect_lines "$from" "  0000:00:01.1 [8086:7010] IDE controller (class 0x010180), no kernel driver"
  type_line ""
  # UEFI has no text mode: the screen's menu is on the firmware's frame
  # buffer, which the kernel has only when GRUB hands it on.
  answer "Choice: " 7
  must_wait "Type exit for the menu." 30 "no shell"
  from=$mark
  type_line "cat /sys/class/graphics/fb0/name; exit"
  must_wait "Choice: " 30 "no menu after the shell"
  expect_lines "$from" "EFI VGA"
  power_off
}

boot_cd_both() {
  guest_start qemu-system-x86_64 "${common[@]}" \
    -drive "file=$image,if=none,id=live,media=cdrom,readonly=on" -device ide-cd,drive=live,bus=ide.0,unit=0,bootindex=0 \
    -device ide-cd,bus=ide.0,unit=1,ver=Y.1W -device ide-cd,bus=ide.1,unit=0,ver=D.2A \
    -device ide-cd,bus=ide.1,unit=1,ver=y.3w
  first_menu || return
  check_drive_list "In this system, there are 4 drives on IDE port" \
    "  0 (channel 1 master): QEMU QEMU DVD-ROM, revision 2.5+" \
    "  1 (channel 1 slave): QEMU QEMU DVD-ROM, revision Y.1W" \
    "  2 (channel 2 master): QEMU QEMU DVD-ROM, revision D.2A" \
    "  3 (channel 2 slave): QEMU QEMU DVD-ROM, revision y.3w"
  # The reboot, which QEMU (-no-reboot) takes as its end.
  type_line 8
  guest_stop 90 || problem "the guest did not reboot within 90 s"
}

# --- Side by side -------------------------------------------------------------------------

boots=(cd32 usb-bios usb-uefi cd-both)
pids=()
for name in "${boots[@]}"; do
  (
    dir=$work/$name
    mkdir -p "$dir"
    : >"$dir/result"
    qemu_pid=
    # QEMU goes with its boot, however that ends.
    trap 'guest_stop 0 || true' EXIT
    trap 'exit 1' TERM INT
    "boot_${name//-/_}"
    [ $problems -eq 0 ] && echo "$name: passed" >>"$dir/result"
    [ $problems -eq 0 ]
  ) &
  pids+=($!)
done
trap 'kill "${pids[@]}" 2>/dev/null; wait' EXIT
failed=0
for i in "${!boots[@]}"; do
  wait "${pids[$i]}" || failed=$((failed + 1))
  cat "$work/${boots[$i]}/result"
done
echo "The live image's boots took $((SECONDS - started)) s in all"
echo "$(( ${#boots[@]} - failed )) passed, $failed failed"
[ $failed -eq 0 ] && [ $functions_failed -eq 0 ]

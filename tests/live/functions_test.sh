#!/bin/sh
# The live image's shell functions (live/functions.sh) on fixtures, run by
# the image's own busybox sh, whose awk and sed the image has:
#
#   BUSYBOX tests/live/functions_test.sh    (live_boot_test.sh runs it)
. "$(dirname "$0")/../../live/functions.sh"
failures=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
fixture=$(mktemp -d)
trap 'rm -rf "$fixture"' EXIT

# --- /proc/ioports -----------------------------------------------------------------
# A PCI IDE controller's own reservations, without a driver: free.
cat >"$fixture/free" <<'END'
0000-0cf7 : PCI Bus 0000:00
  0000-001f : dma1
  0170-0177 : 0000:00:01.1
  01f0-01f7 : 0000:00:01.1
  0376-0376 : 0000:00:01.1
  03c0-03df : vga+
  03f6-03f6 : 0000:00:01.1
  03f8-03ff : serial
0d00-ffff : PCI Bus 0000:00
END
IOPORTS=$fixture/free
check "a controller without a driver" "" "$(ide_port_holders)"
check "the free line" "The IDE ports (0x1f0-0x1f7, 0x170-0x177, 0x3f6, 0x376) are free." "$(ide_ports_line)"

# ata_piix under the PCI device on the second channel, an old kernel's ide0
# on the first, and a driver whose range only reaches into the ports.
cat >"$fixture/held" <<'END'
0000-0cf7 : PCI Bus 0000:00
  0170-0177 : 0000:00:01.1
    0170-0177 : ata_piix
  01f0-01f7 : ide0
  0370-0377 : floppy
  03f0-03f5 : floppy
END
IOPORTS=$fixture/held
check "held ports" "0170-0177 ata_piix
01f0-01f7 ide0
0370-0377 floppy" "$(ide_port_holders)"
check "the held line" "The IDE ports are NOT free: 0170-0177 ata_piix, 01f0-01f7 ide0, 0370-0377 floppy. cdrwupd cannot reach the drives while a kernel driver holds them." "$(ide_ports_line)"

# Ranges beside the ports, not on them.
printf '  01e8-01ef : sound\n  01f8-01ff : other\n  0377-037f : parport\n  03f7-03f7 : x\n' >"$fixture/beside"
IOPORTS=$fixture/beside
check "ranges beside the ports" "" "$(ide_port_holders)"

# --- Reports ------------------------------------------------------------------------------
# The real PC's: the listed drives with a model (blanks padded) and a revision.
cat >"$fixture/real.json" <<'END'
{
  "channels": [
    {
      "base": 496,
      "control": 1014
    }
  ],
  "drives": [
    {
      "model": "QEMU    QEMU DVD-ROM    ",
      "position": 1,
      "revision_before": "Y.1W "
    },
    {
      "model": "ODD \"QUOTE\" DRIVE",
      "position": 3,
      "revision_before": "2.5+"
    }
  ],
  "exit_status": 0
}
END
tab=$(printf '\t')
check "the real PC's drives" "1${tab}QEMU QEMU DVD-ROM${tab}Y.1W
3${tab}ODD \"QUOTE\" DRIVE${tab}2.5+" "$(report_drives "$fixture/real.json")"

# The simulated PC's: every drive, disks left out, nested objects passed over.
cat >"$fixture/sim.json" <<'END'
{
  "choices": [],
  "drives": [
    {
      "chip": null,
      "position": 0,
      "product": "HD-2100",
      "revision_before": "",
      "type": "disk",
      "vendor": "VORN"
    },
    {
      "chip": "SST(SST39SF020)",
      "operations": {
        "byte_programs": 0,
        "position": 7
      },
      "position": 1,
      "product": "CD-RW RW-8432",
      "revision_before": "Y.1W",
      "type": "cdrw",
      "vendor": "VORN"
    }
  ],
  "dumps": []
}
END
check "the simulated PC's drives" "1${tab}VORN CD-RW RW-8432${tab}Y.1W" "$(report_drives "$fixture/sim.json")"

# --- File names ---------------------------------------------------------------------------
check "a model in a file name" "QEMU_QEMU_DVD-ROM" "$(file_model "QEMU    QEMU DVD-ROM")"
check "no path or glob gets through" "a_b_.._c" "$(file_model "/a*b/../c?")"

[ $failures -eq 0 ] && echo "live/functions.sh: all checks passed"
[ $failures -eq 0 ]

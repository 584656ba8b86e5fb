# What the live image's init and menu share (busybox sh): the data
# partition, the IDE port check and the drives a run lists.

DATA=/data
DATA_LABEL=CDRWUPD
UPDATER=/usr/bin/cdrwupd

# --- The data partition ---------------------------------------------------------
# Found by its label and nothing else: the PC's own disks are never mounted.

data_device() { grep " $DATA " /proc/mounts | cut -d' ' -f1; }
data_mounted() { grep -q " $DATA " /proc/mounts; }

# Mounts the partition labelled CDRWUPD on /data, waiting up to SECONDS for
# a stick to show up. One caller at a time (the boot's and both consoles').
data_mount() {  # SECONDS
  local seconds=$1 waited=0 device
  data_mounted && return 0
  while ! mkdir /run/data.lock 2>/dev/null; do
    [ $waited -ge $((seconds + 10)) ] && return 1
    sleep 1
    waited=$((waited + 1))
  done
  waited=0
  while ! data_mounted; do
    device=$(findfs "LABEL=$DATA_LABEL" 2>/dev/null) || device=
    if [ -n "$device" ]; then
      mount -t vfat -o rw,noatime,flush,iocharset=iso8859-1,codepage=437 "$device" "$DATA" 2>/run/data.error ||
        { rmdir /run/data.lock; return 1; }
      mkdir -p "$DATA/backups" "$DATA/reports" "$DATA/logs"
      break
    fi
    [ $waited -ge "$seconds" ] && break
    sleep 1
    waited=$((waited + 1))
  done
  rmdir /run/data.lock
  data_mounted
}

data_unmount() {
  sync
  data_mounted && umount "$DATA"
  sync
}

# --- The IDE ports ---------------------------------------------------------------
# The legacy ports the updater uses, and who else holds them in /proc/ioports
# (IOPORTS: another file in its form); the PCI bus's and a PCI device's own
# reservations are no driver's.

ide_port_holders() {
  awk -F' : ' '
    function hex(text,  i, n) {
      n = 0; text = tolower(text)
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    {
      range = $1; gsub(/ /, "", range); split(range, r, "-")
      first = hex(r[1]); last = hex(r[2]); name = $2
      if (name ~ /^PCI Bus/ || name ~ /^[0-9a-f]+:[0-9a-f][0-9a-f]:[0-9a-f][0-9a-f]\.[0-9a-f]$/) next
      if ((first <= 0x1f7 && last >= 0x1f0) || (first <= 0x177 && last >= 0x170) ||
          (first <= 0x3f6 && last >= 0x3f6) || (first <= 0x376 && last >= 0x376))
        print r[1] "-" r[2] " " name
    }' "${IOPORTS:-/proc/ioports}"
}

# One plain line: free, or who holds which ports.
ide_ports_line() {
  local holders
  holders=$(ide_port_holders)
  if [ -z "$holders" ]; then
    echo "The IDE ports (0x1f0-0x1f7, 0x170-0x177, 0x3f6, 0x376) are free."
  else
    echo "The IDE ports are NOT free: $(echo "$holders" | tr '\n' ';' | sed 's/;$//; s/;/, /g')." \
      "cdrwupd cannot reach the drives while a kernel driver holds them."
  fi
}

# --- Drives ------------------------------------------------------------------------
# The ATAPI drives of a run's report, one a line: POSITION<TAB>MODEL<TAB>REVISION.
# The real PC's report lists only the drives the program listed, with their
# model; the simulated PC's has every drive, with vendor, product and type.
report_drives() {  # REPORT
  awk '
    function value(line) {
      sub(/^[^:]*: /, "", line); sub(/,$/, "", line)
      if (line ~ /^".*"$/) { line = substr(line, 2, length(line) - 2); gsub(/\\"/, "\"", line) }
      return line
    }
    /^  "drives": \[/ { inside = 1; next }
    inside && /^  \]/ { inside = 0 }
    inside && /^    \{/ { position = ""; model = ""; vendor = ""; product = ""; revision = ""; type = "" }
    inside && /^      "position":/ { position = value($0) }
    inside && /^      "model":/ { model = value($0) }
    inside && /^      "vendor":/ { vendor = value($0) }
    inside && /^      "product":/ { product = value($0) }
    inside && /^      "revision_before":/ { revision = value($0) }
    inside && /^      "type":/ { type = value($0) }
    inside && /^    \}/ {
      if (type == "disk") next
      if (model == "") model = vendor " " product
      gsub(/  +/, " ", model); sub(/^ /, "", model); sub(/ $/, "", model); sub(/ +$/, "", revision)
      print position "\t" model "\t" revision
    }' "$1"
}

position_name() {  # POSITION
  case $1 in
    0) echo "channel 1 master" ;;
    1) echo "channel 1 slave" ;;
    2) echo "channel 2 master" ;;
    3) echo "channel 2 slave" ;;
  esac
}

# A model as part of a file name: letters, digits, '.', '-', and '_' for the rest.
file_model() { echo "$1" | sed 's/[^A-Za-z0-9.-]/_/g; s/__*/_/g; s/^_//; s/_$//'; }

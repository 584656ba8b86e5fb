#!/usr/bin/env bash
# The bash completion, called as bash calls it, against the updater's real
# --help. A stand-in in front of the updater answers --list-controllers, so
# that the --channel values do not depend on this PC.
#   completion_test.sh COMPLETION_SCRIPT UPDATER
set -uo pipefail
script=$(realpath "$1")
real_updater=$(realpath "$2")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir sub dumps
touch a.toml b.bin "my pc.toml"

# The stand-in: the real updater, but --list-controllers prints
# $CONTROLLERS, or fails without it.
cat >updater <<STUB
#!/usr/bin/env bash
if [ "\$*" = "--hardware --list-controllers" ]; then
  [ -n "\${CONTROLLERS:-}" ] || { echo "no controllers readable" >&2; exit 2; }
  printf '%b' "\$CONTROLLERS"
  exit 0
fi
exec "$real_updater" "\$@"
STUB
chmod +x updater

# shellcheck source=/dev/null
source "$script" || exit 1
declare -F _cdrwupd >/dev/null || { echo "FAIL: $script defines no _cdrwupd"; exit 1; }

failures=0

# Completes LINE (the cursor at its end) and prints the replies in the
# order given, one a line.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    read -ra COMP_WORDS <<<"$1"
    COMP_CWORD=${#COMP_WORDS[@]}
    COMPREPLY=()
    _cdrwupd
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d'
}

# The replies to LINE, sorted, are EXPECTED; check_in_order: in that order.
check() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line" | sort | paste -sd' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' completes to '$got', expected '$expected'"
        failures=$((failures + 1))
    fi
}
check_in_order() {
    local line=$1 expected=$2 got
    got=$(complete_line "$line" | paste -sd' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' completes to '$got' in this order, expected '$expected'"
        failures=$((failures + 1))
    fi
}

listing='PCI disk controllers (/sys/bus/pci):\n  none\nLegacy IDE ports (not probed):\n  primary    0x1f0-0x1f7, 0x3f6   --channel 1=0x1f0,0x3f6 (the default)\n  secondary  0x170-0x177, 0x376   --channel 2=0x170,0x376 (the default)\n'

#     line                                  expected replies
check "./updater --mach"                    "--machine"
check "./updater --scr"                     "--screen"
check_in_order "./updater --machine "       "a.toml my pc.toml dumps sub"   # machine files first, then folders
check "./updater --machine my\\ p"          "my pc.toml"
check "./updater --machine a"               "a.toml"
check "./updater --machine=a"               "a.toml"
check "./updater --machine b"               "b.bin"                         # no .toml file fits: any file
check "./updater --machine s"               "sub"
check "./updater --report "                 "a.toml b.bin dumps my pc.toml sub updater"
check "./updater --dump "                   "dumps sub"
check "./updater --dump=d"                  "dumps"
check "./updater --report s"                "sub"
check "./updater --speed "                  "max"
check "./updater --keys "                   ""
check "./updater --budget "                 ""
check "./updater --screen a"                ""
check "./updater -- --ma"                   ""
check "./updater -- "                       ""
CONTROLLERS=$listing check "./updater --hardware --channel "   "1=0x1f0,0x3f6 2=0x170,0x376"
CONTROLLERS=$listing check "./updater --channel 2"              "2=0x170,0x376"
CONTROLLERS=$listing check "./updater --channel 1=0x"           "0x1f0,0x3f6"
CONTROLLERS=$listing check "./updater --channel=1=0x1f0,"       "0x1f0,0x3f6"
CONTROLLERS=""       check "./updater --channel "               ""

# Every option of the real --help completes, and nothing else does.
help_options=$("$real_updater" --help | grep -oE '^  (-[a-z], )?--[a-z][-a-z0-9]*' | grep -oE -- '--[a-z][-a-z0-9]*' | sort -u)
expected=$(paste -sd' ' <<<"$help_options")
check "./updater --" "$expected"
for option in --machine --keys --screen --dump --report --trace --speed --budget --firmware --hardware --record \
              --channel --help; do
    grep -qx -- "$option" <<<"$help_options" || { echo "FAIL: $option is not in --help"; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "bash completion: all cases pass"
exit $((failures > 0))

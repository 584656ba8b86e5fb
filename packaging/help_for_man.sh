#!/usr/bin/env bash
# help2man reads GNU-style help: a "Usage:" line and an "Options:" heading.
# This runs the updater (its first argument) and passes its --help through
# with those two added; every other line stays as the updater prints it.
#   help_for_man.sh UPDATER --help
set -euo pipefail
updater=$1
shift
[ "$*" = "--help" ] || exec "$updater" "$@"
"$updater" --help | awk '
  # The usage line, and any remark that follows it on the same line.
  NR == 1 && sub(/^usage:/, "Usage:") {
    if (match($0, /   +/)) { print substr($0, 1, RSTART - 1); print ""; print substr($0, RSTART + RLENGTH) }
    else print
    next
  }
  !options && /^  -/ { print ""; print "Options:"; options = 1 }
  { print }
'

#!/usr/bin/env bash
# The built cdrwupd(1): groff reads it without a warning, it has the sections
# a user looks for, and it names every option of the updater's --help.
#   man_page_test.sh MAN_PAGE.gz UPDATER
set -uo pipefail
page=$1
updater=$2

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ -f "$page" ] || { echo "FAIL: no man page at $page"; exit 1; }
warnings=$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"
# Rendered as man shows it, in plain text; hyphens as the user types them.
text=$(zcat "$page" | groff -man -Tascii -P-cbou 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "MACHINE FILE" "EXIT STATUS" "SAFETY ON THE REAL PC" FILES; do
    grep -qx "$section" <<<"$text" || fail "no section $section"
done
grep -q '^ *cdrwupd - rewrite the firmware of ATAPI CD-RW drives' <<<"$text" || fail "the NAME line is not there"

# Every option the updater takes, as --help lists it.
options=$("$updater" --help | grep -oE '^  (-[a-z], )?--[a-z][-a-z]*' | grep -oE -- '--[a-z][-a-z]*' | sort -u)
[ -n "$options" ] || fail "--help lists no options"
for option in $options; do
    grep -qE -- "(^|[^-a-z])$option([^-a-z]|$)" <<<"$text" || fail "the man page does not name $option"
done

[ "$failures" -eq 0 ] && echo "man page: all checks pass"
exit $((failures > 0))

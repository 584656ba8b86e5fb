#!/usr/bin/env bash
# The picture of a qualification in headless Chromium: the grid is drawn
# (one rectangle per cell), no script error is logged, a cell opened as a
# click opens it shows its final screen, summary and rerun command, and a
# screenshot is taken (kept at $CDRW_QUALIFY_SCREENSHOT when that is set).
#   html_chromium_test.sh CDRWUPD
set -uo pipefail
updater=$(realpath "$1")
source "$(dirname "$0")/need_package.sh"
need chromium chromium

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
export HOME=$scratch  # Chromium's own files stay in the scratch folder
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

"$updater" --qualify --chips W29C020CP,SST39SF020 --matrix chips,pc --results results --html q.html >run.txt 2>&1
[ $? -le 1 ] || { cat run.txt; echo "FAIL: the qualification did not run"; exit 1; }
cells=$(grep -o '<rect class="c [a-z]*" data-i="' q.html | wc -l)
[ "$cells" -gt 0 ] || fail "the picture holds no cell"
# The cell that keeps W29C020CP from qualifying (its 50 ns bus), with its reproducer.
held=$(sed -n 's/^  cell \([0-9]*\): WINBOND(W29C020CP), 50 ns$/\1/p' run.txt)
[ -n "$held" ] || { cat run.txt; fail "no holding cell to open"; held=0; }

chrome() {
    timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$scratch/profile" \
        --enable-logging=stderr --v=0 "$@"
}
chrome --dump-dom "file://$scratch/q.html#cell-$held" >dom.html 2>chrome.log ||
    { tail -5 chrome.log; echo "FAIL: chromium could not open the picture"; exit 1; }
grep -q "<body data-cells-drawn=\"$cells\"" dom.html || fail "the script did not draw the $cells cells: $(grep -o '<body[^>]*>' dom.html)"
grep -o '<body[^>]*>' dom.html | grep -q 'data-script-error' &&
    fail "a script error: $(grep -o '<body[^>]*>' dom.html)"
grep -E 'CONSOLE|Uncaught' chrome.log | grep -iE 'error|uncaught' && fail "the console logged an error"
grep -q '<h2>Cell '"$held"'</h2>' dom.html || fail "cell $held did not open"
grep -q 'Please slect one dirve for upgrade' dom.html || fail "the opened cell shows no final screen"
grep -q "ERR:fail to write flash!" dom.html || fail "the opened cell's screen does not end as its run did"
grep -q "cdrwupd --machine 'failing/cell-0*$held.toml' --keys '1\\\\r' --budget " dom.html ||
    fail "the opened cell shows no rerun command"

chrome --screenshot="$scratch/q.png" --window-size=1600,1100 --hide-scrollbars "file://$scratch/q.html#cell-$held" \
    >shot.log 2>&1 || fail "chromium took no screenshot"
[ "$(head -c 8 q.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the screenshot is no PNG"
[ "$(stat -c %s q.png)" -gt 20000 ] || fail "the screenshot is nearly empty"
[ -n "${CDRW_QUALIFY_SCREENSHOT:-}" ] && cp q.png "$CDRW_QUALIFY_SCREENSHOT"

[ "$failures" -eq 0 ] && echo "Chromium: the picture draws its $cells cells, opens a cell and logs no script error"
exit $((failures > 0))

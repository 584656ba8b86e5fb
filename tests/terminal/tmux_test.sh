#!/usr/bin/env bash
# The interactive run in a real terminal: tmux runs the updater on the demo
# PC, types at the prompt key by key, and reads the screen back. It checks
# that each key shows as it is typed, that Backspace takes it back, that both
# fitting drives are upgraded, that the first one's result stays in sight
# below the screen while the second is chosen, and that the summary follows
# the screen.
# Exit 77 (skipped) when tmux is not installed. Every wait is bounded.
set -euo pipefail

updater=${1:?usage: tmux_test.sh PATH_TO_CDRWUPD}
if ! command -v tmux >/dev/null 2>&1; then
  echo "SKIPPED: tmux is not installed (Debian package tmux; scripts/deps.sh installs it)"
  exit 77
fi

socket="cdrw-terminal-test-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
unset TMUX

# A terminal taller than the 25-row screen, so the summary below it is seen.
# The pane stays after the run so that its end can be read.
tmux_ new-session -d -x 90 -y 40 \
  "'$updater' --speed 20; echo \"updater status \$?\"; sleep 120"

screen() { tmux_ capture-pane -p -t 0; }

# Waits up to 20 s for a line of the screen to match the extended regex $1.
wait_for() {
  local deadline=$((SECONDS + 20))
  while ! screen | grep -Eq -- "$1"; do
    if [ $SECONDS -ge $deadline ]; then
      echo "FAILED: waited 20 s for: $1"
      echo "--- the screen:"
      screen
      exit 1
    fi
    sleep 0.1
  done
}

# (tmux drops trailing blanks from the lines it hands back.)
prompt='Please slect one dirve for upgrade \( q : quit \) :'
wait_for "${prompt}\$"
tmux_ send-keys -t 0 1
wait_for "${prompt} 1\$"         # echoed before Enter
tmux_ send-keys -t 0 BSpace
wait_for "${prompt}\$"           # and taken back
tmux_ send-keys -t 0 1
wait_for "${prompt} 1\$"
tmux_ send-keys -t 0 Enter       # about 1.6 s of upgrade at this speed
wait_for "${prompt}\$"           # the second cycle's prompt, its line still empty
# The first drive's result, cleared off the screen by the second cycle, is
# kept below it.
wait_for '^So far \(position, model, revision before, outcome\):$'
wait_for '^  1 ch1 slave  VORN    CD-RW RW-8432  Y\.1W  upgraded, checksum [0-9A-F]{4}$'
tmux_ send-keys -t 0 3 Enter
wait_for 'updater status 0'

wait_for '^Summary \(position, model, revision before, outcome\):$'
wait_for '^  1 ch1 slave  VORN    CD-RW RW-8432  Y\.1W  upgraded, checksum [0-9A-F]{4}$'
wait_for '^  3 ch2 slave  VORN    CD-RW RW-1610  y\.2w  upgraded, checksum [0-9A-F]{4}$'
if screen | grep -q '^So far'; then
  echo "FAILED: the results below the screen stayed after the run, beside the summary"
  screen
  exit 1
fi
echo "passed: keys echoed as typed, Backspace shown, results kept below the screen, summary after the run"

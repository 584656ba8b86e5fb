# A QEMU guest driven over its COM1, for the live image's boot test (bash,
# sourced). Each boot runs in a subshell of its own, so these globals are
# per boot: dir (its folder), log (COM1's output), mark (how far the checks
# have read), qemu_pid.

# Starts QEMU with COM1 on the FIFOs dir/com1.in and dir/com1.out; the
# output is copied to dir/serial.log.
guest_start() {  # QEMU ARG...
  rm -f "$dir/com1.in" "$dir/com1.out"
  mkfifo "$dir/com1.in" "$dir/com1.out"
  log=$dir/serial.log
  : >"$log"
  mark=0
  started_ns=$(date +%s%N)
  "$@" -chardev "pipe,id=com1,path=$dir/com1" -serial chardev:com1 >"$dir/qemu.log" 2>&1 &
  qemu_pid=$!
  cat "$dir/com1.out" >>"$log" &
  exec 3<>"$dir/com1.in"
}

# Ends QEMU: it has SECONDS to power off by itself, then it is killed.
# Fails when it had to be killed.
guest_stop() {  # SECONDS
  [ -n "$qemu_pid" ] || return 0
  local deadline=$((SECONDS + ${1:-0})) ended=0
  while kill -0 "$qemu_pid" 2>/dev/null && [ $SECONDS -lt "$deadline" ]; do sleep 0.5; done
  if kill -0 "$qemu_pid" 2>/dev/null; then
    kill -9 "$qemu_pid" 2>/dev/null
    ended=1
  fi
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=
  exec 3>&-
  return $ended
}

elapsed() { echo "$(( ($(date +%s%N) - started_ns) / 100000000 ))" | sed 's/\(.\)$/.\1/; s/^\./0./'; }

# Waits until COM1 has shown TEXT past the mark, for at most SECONDS, and
# moves the mark behind it. Fails when QEMU ends first.
wait_for() {  # TEXT SECONDS
  local text=$1 deadline=$((SECONDS + $2)) at
  while :; do
    at=$(tail -c +$((mark + 1)) "$log" | grep -aboF -- "$text" | head -n 1 | cut -d: -f1)
    if [ -n "$at" ]; then
      mark=$((mark + at + ${#text}))
      return 0
    fi
    if ! kill -0 "$qemu_pid" 2>/dev/null || [ $SECONDS -ge "$deadline" ]; then
      return 1
    fi
    sleep 0.3
  done
}

# What COM1 showed from offset FROM to the mark, without carriage returns
# and blanks at the ends of lines.
shown_since() { tail -c +$(($1 + 1)) "$log" | head -c $((mark - $1)) | tr -d '\r' | sed 's/ *$//'; }

# Types a line on COM1.
type_line() { printf '%s\r' "$1" >&3; }

# wait_for, or the boot ends here with PROBLEM and what COM1 showed last:
# what follows would only wait in vain.
must_wait() {  # TEXT SECONDS PROBLEM
  wait_for "$1" "$2" && return 0
  problem "$3 (no \"$1\" within $2 s); COM1 showed last:
$(tail -c 1500 "$log" | tr -d '\r')"
  exit 1
}

# Answers PROMPT with LINE once it shows (within SECONDS, default 60).
answer() {  # PROMPT LINE [SECONDS]
  must_wait "$1" "${3:-60}" "no prompt"
  type_line "$2"
}

problems=0
problem() {
  echo "FAIL [$name]: $*" >>"$dir/result"
  problems=$((problems + 1))
}
note() { echo "$name: $*" >>"$dir/result"; }

# Checks that the text shown since FROM has each line given, as a line of its own.
expect_lines() {  # FROM LINE...
  local from=$1 shown line
  shift
  shown=$(shown_since "$from")
  for line in "$@"; do
    printf '%s\n' "$shown" | grep -qxF -- "$line" || problem "the screen has no line \"$line\"; it showed:
$shown"
  done
}

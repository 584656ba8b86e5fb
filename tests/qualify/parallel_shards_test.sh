#!/usr/bin/env bash
# One qualification as four shards, each a process of its own started by GNU
# parallel (through --sshlogin of this machine, as across hosts), merged,
# against one run of the whole on one worker: the results, the report, the
# picture, the reproducers and the table must be the same, byte for byte.
#   parallel_shards_test.sh CDRWUPD
set -uo pipefail
updater=$(realpath "$1")
source "$(dirname "$0")/need_package.sh"
need parallel parallel

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# Small, with a cell that keeps its row from qualifying (so there is a reproducer to compare).
matrix=(--qualify --chips W29C020CP,HY29F002T --matrix chips,pc)

"$updater" "${matrix[@]}" -j 1 --results single --report single.json --html single.html >single.txt 2>single.err
single=$?
[ "$single" -le 1 ] || { cat single.err; echo "FAIL: the whole run ended with status $single"; exit 1; }

parallel --will-cite --sshlogin : -j 4 --joblog jobs.log \
    "$updater" "${matrix[@]}" -j 1 --shard {}/4 --results "$scratch/shard{}" ::: 1 2 3 4 >shards.txt 2>shards.err
# Each shard passes or holds a failing cell (0 or 1); anything else is a fault.
awk 'NR > 1 && $7 > 1 { bad = 1 } END { exit bad }' jobs.log || { cat jobs.log shards.err; fail "a shard ended badly"; }
[ "$(awk 'NR > 1' jobs.log | wc -l)" -eq 4 ] || fail "parallel ran $(awk 'NR > 1' jobs.log | wc -l) shards, not 4"

"$updater" --merge shard1 shard2 shard3 shard4 --results merged --report merged.json --html merged.html \
    >merged.txt 2>merged.err
merged=$?
[ "$merged" -eq "$single" ] || fail "the merge ended with status $merged, the whole run with $single"

for file in results.jsonl; do
    cmp -s "single/$file" "merged/$file" || fail "merged $file differs from the whole run's: $(cmp "single/$file" "merged/$file")"
done
cmp -s single.json merged.json || fail "the merged report differs from the whole run's"
cmp -s single.html merged.html || fail "the merged picture differs from the whole run's"
[ -n "$(ls single/failing 2>/dev/null)" ] || fail "the whole run wrote no reproducer to compare"
diff -r single/failing merged/failing >/dev/null || fail "the merged reproducers differ: $(diff -rq single/failing merged/failing)"
diff <(sed "s|$scratch/single|RESULTS|g" single.txt) <(sed "s|$scratch/merged|RESULTS|g" merged.txt) >table.diff ||
    { cat table.diff; fail "the merged table differs from the whole run's"; }
grep -q '^Shard 2/4: ' shards.txt || fail "a shard did not say it was one: $(head -3 shards.txt)"

[ "$failures" -eq 0 ] && echo "GNU parallel: 4 shards merged into the whole run's results, byte for byte"
exit $((failures > 0))

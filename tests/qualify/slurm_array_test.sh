#!/usr/bin/env bash
# One qualification as a Slurm job array of four tasks, each the shard
# SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT, on a one-node Slurm started
# here (munge, slurmctld and slurmd on this machine, configured in a scratch
# folder on ports of their own, stopped after), merged, against one run of
# the whole: the same results and report, byte for byte. Skipped, with the
# reason, where such a Slurm cannot be had.
#   slurm_array_test.sh CDRWUPD
set -uo pipefail
updater=$(realpath "$1")
source "$(dirname "$0")/need_package.sh"
need slurmctld slurm-wlm
need munged munge

scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1
skip() {
    echo "SKIP: $*"
    for log in munged.log slurmctld.log slurmd.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -5 "$log"; }
    done
    exit 77
}

# A port nothing listens on, for each daemon.
free_port() {
    local port
    for port in $(seq "$1" $(($1 + 200))); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
    echo 0
}
base=$((20000 + $$ % 20000))
ctld_port=$(free_port "$base")
slurmd_port=$(free_port $((ctld_port + 1)))

mkdir -p state spool
head -c 1024 /dev/urandom >munge.key
chmod 400 munge.key
munged --force --socket="$scratch/munge.sock" --key-file="$scratch/munge.key" --pid-file="$scratch/munged.pid" \
    --log-file="$scratch/munged.log" --seed-file="$scratch/munged.seed" || skip "munged does not start"
pids+=("$(cat munged.pid)")

node=$(slurmd -C | sed -n 's/^NodeName=\([^ ]*\) \(CPUs=[0-9]*\).*/\1 \2/p')
[ -n "$node" ] || skip "slurmd -C does not tell this node"
name=${node%% *}
cat >slurm.conf <<CONF
ClusterName=cdrwqualify
SlurmctldHost=$name
SlurmUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$scratch/munge.sock
CredType=cred/munge
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/slurmctld.log
SlurmdLogFile=$scratch/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
ReturnToService=2
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$node State=UNKNOWN
PartitionName=qualify Nodes=$name Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$scratch/slurm.conf
slurmctld -D -f "$SLURM_CONF" >slurmctld.out 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$name" >slurmd.out 2>&1 &
pids+=($!)
ready=no
for _ in $(seq 100); do
    state=$(timeout 5 sinfo -h -o %T 2>/dev/null | head -1)
    case "$state" in idle*|mix*) ready=yes; break ;; esac
    sleep 0.3
done
[ $ready = yes ] || skip "the one-node Slurm did not come up (node state: ${state:-none})"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
matrix=(--qualify --chips W29C020CP,HY29F002T --matrix chips,pc)
"$updater" "${matrix[@]}" -j 1 --results single --report single.json >single.txt 2>single.err
single=$?
[ "$single" -le 1 ] || { cat single.err; echo "FAIL: the whole run ended with status $single"; exit 1; }

quoted=$(printf ' %q' "${matrix[@]}")
cat >shard.sh <<JOB
#!/bin/bash
exec $(printf %q "$updater")$quoted -j 1 --shard "\$SLURM_ARRAY_TASK_ID/\$SLURM_ARRAY_TASK_COUNT" --results "$scratch/shard\$SLURM_ARRAY_TASK_ID"
JOB
chmod +x shard.sh
timeout 300 sbatch --wait --array=1-4 --output="$scratch/task-%a.out" --chdir="$scratch" shard.sh >sbatch.out 2>&1
status=$?
# Each task passes or holds a failing cell; sbatch --wait gives the highest status.
[ "$status" -le 1 ] || { cat sbatch.out task-*.out; fail "the job array ended with status $status"; }
for k in 1 2 3 4; do
    [ -s "shard$k/results.jsonl" ] || fail "task $k wrote no results: $(cat "task-$k.out" 2>/dev/null)"
done

"$updater" --merge shard1 shard2 shard3 shard4 --results merged --report merged.json >merged.txt 2>merged.err
merged=$?
[ "$merged" -eq "$single" ] || { cat merged.err; fail "the merge ended with status $merged, the whole run with $single"; }
cmp -s single/results.jsonl merged/results.jsonl || fail "the merged results differ from the whole run's"
cmp -s single.json merged.json || fail "the merged report differs from the whole run's"
diff -r single/failing merged/failing >/dev/null || fail "the merged reproducers differ from the whole run's"

[ "$failures" -eq 0 ] && echo "Slurm: a job array of 4 shards merged into the whole run's results, byte for byte"
exit $((failures > 0))

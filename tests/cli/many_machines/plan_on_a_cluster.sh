#!/usr/bin/env bash
# The folder mode spread over many machines, for real: varbek-diff --plan, one --plan-line per line
# run by GNU parallel with local job slots and by an array job on a one-node Slurm cluster that this
# script starts (as root) with a configuration of its own under WORK, then --summarize. Each summary
# must equal the folder mode's on the same trees, apart from the times, with the same exit code.
#   plan_on_a_cluster.sh VARBEK_DIFF SAMPLE_DIR WORK
# Exits 77 (skipped) only when there is nothing to run it with at all.
set -uo pipefail

program=$1
sample=$2
work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failed=0

fail() {
  echo "FAIL: $*"
  failed=1
}

# Two small trees: two pairs, one module in each tree only, a pair that fails, a text file.
mkdir -p "$work/one/sub" "$work/two/sub"
cp "$sample/sample_v1.dll" "$work/one/a.dll"
cp "$sample/sample_v2.dll" "$work/two/a.dll"
cp "$sample/sample64_v1.dll" "$work/one/sub/wide.dll"
cp "$sample/sample64_v2.dll" "$work/two/sub/wide.dll"
cp "$sample/sample_v1.dll" "$work/one/gone.dll"
cp "$sample/sample_v2.dll" "$work/two/new.dll"
cp "$sample/sample_v1.dll" "$work/one/broken.dll"
head -c 1000 /dev/zero | sed 's/^/MZ/' > "$work/two/broken.dll"
echo "not a module" > "$work/one/notes.txt"

"$program" --plan "$work/one" "$work/two" > "$work/plan.jsonl" || fail "--plan"
lines=$(wc -l < "$work/plan.jsonl")
"$program" "$work/one" "$work/two" > "$work/folder.txt"
folder_code=$?

without_times() {
  sed -E 's/  [0-9]+\.[0-9]{2} s$//' "$1"
}

# Sums the result files up and compares with the folder mode.
check_summary() {
  local name=$1
  shift
  "$program" --summarize "$work/plan.jsonl" "$@" > "$work/$name.txt"
  local code=$?
  [ "$code" -eq "$folder_code" ] || fail "$name: --summarize exit code $code, the folder mode's $folder_code"
  if ! diff <(without_times "$work/$name.txt") <(without_times "$work/folder.txt"); then
    fail "$name: the summary differs from the folder mode's"
  fi
}

# GNU parallel, two job slots on this machine.
if command -v parallel > /dev/null; then
  seq "$lines" | parallel --will-cite -j 2 "$program" --plan-line {} "$work/plan.jsonl" > "$work/parallel.jsonl" \
    2> "$work/parallel.err"
  check_summary parallel "$work/parallel.jsonl"
  echo "GNU parallel: $lines plan lines summed up"
else
  echo "GNU parallel is not installed (scripts/setup.sh installs it)"
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Slurm: skipped: needs root"
  exit $failed
fi
for tool in slurmctld slurmd munged sbatch scontrol sinfo; do
  if ! command -v "$tool" > /dev/null; then
    echo "Slurm: skipped: $tool is not installed (scripts/setup.sh installs slurm-wlm and munge)"
    exit $failed
  fi
done

# Everything the cluster writes stays under WORK; the daemons are stopped on every way out.
mkdir -p "$work/slurm/state" "$work/slurm/spool" "$work/slurm/log" "$work/results" "$work/errors" /run/munge
chmod 0755 "$work/slurm"
munge_socket=$work/slurm/munge.socket
stop_cluster() {
  SLURM_CONF=$work/slurm/slurm.conf timeout 20 scontrol shutdown > /dev/null 2>&1
  for pidfile in "$work/slurm/slurmctld.pid" "$work/slurm/slurmd.pid" "$work/slurm/munged.pid"; do
    if [ -s "$pidfile" ]; then
      pid=$(cat "$pidfile")
      for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
      kill "$pid" 2> /dev/null
    fi
  done
}
trap stop_cluster EXIT
trap 'exit 1' INT TERM

# Two free ports, asked of the system.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in sockets])')
node=$(hostname -s)
cat > "$work/slurm/slurm.conf" <<CONF
ClusterName=varbektest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$munge_socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/log/slurmctld.log
SlurmdLogFile=$work/slurm/log/slurmd.log
NodeName=$node NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=plan Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm/slurm.conf

slurm_error() {
  echo "Slurm: cannot run: $*"
  for log in "$work"/slurm/log/*.log; do
    [ -f "$log" ] && { echo "--- $log"; tail -n 5 "$log"; }
  done
  exit $failed
}

munged --socket="$munge_socket" --pid-file="$work/slurm/munged.pid" --log-file="$work/slurm/log/munged.log" \
  --seed-file="$work/slurm/munged.seed" --force 2> "$work/slurm/log/munged.err" \
  || slurm_error "munged: $(cat "$work/slurm/log/munged.err")"
slurmctld -f "$SLURM_CONF" 2> "$work/slurm/log/start.err" || slurm_error "slurmctld: $(cat "$work/slurm/log/start.err")"
slurmd -f "$SLURM_CONF" 2>> "$work/slurm/log/start.err" || slurm_error "slurmd: $(cat "$work/slurm/log/start.err")"
state=
for _ in $(seq 150); do
  state=$(sinfo -h -o %t 2> /dev/null)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || slurm_error "the node is '$state', not idle, after 30 s"

# One array task per plan line; --wait returns when all have ended (an exit code of 1 from the
# pair that fails makes sbatch's own code non-zero, which is expected).
timeout 120 sbatch --wait --quiet --array="1-$lines" --output="$work/results/%a.jsonl" --error="$work/errors/%a.txt" \
  --wrap "\"$program\" --plan-line \$SLURM_ARRAY_TASK_ID \"$work/plan.jsonl\""
results=$(ls "$work/results" | wc -l)
[ "$results" -eq "$lines" ] || fail "Slurm: $results result files for $lines plan lines"
check_summary slurm "$work"/results/*.jsonl
echo "Slurm: an array job of $lines tasks on a one-node cluster summed up"
exit $failed

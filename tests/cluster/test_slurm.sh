#!/usr/bin/env bash
# A one-node Slurm cluster of its own, in a scratch folder: munged, slurmctld
# and slurmd on ports of their own. tools/cluster/slurm-sweep.sh runs the
# six-entry manifest through it as a throttled job array with a merge job; the
# merged CSV must equal a local sweep of the same manifest. Submitting again
# must run no entry twice. The daemons are stopped by their process ids
# whatever happens.
#
# slurmd runs jobs as root here, so the test needs root; it exits 77 (skipped)
# otherwise. SPLAYCLS_EXE names the real program (default: build/splaycls).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/../.." && pwd)
real_exe=${SPLAYCLS_EXE:-$root/build/splaycls}

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the test cluster's slurmd must run as root to start jobs; run the test as root"
  exit 77
fi
for cmd in munged munge slurmctld slurmd sbatch sinfo scontrol scancel; do
  command -v "$cmd" >/dev/null ||
    { echo "FAIL: $cmd is missing (tools/ensure-deps.sh slurm-wlm munge)"; exit 1; }
done
[ -x "$real_exe" ] || { echo "FAIL: $real_exe is not built"; exit 1; }

tmp=$(mktemp -d)
cluster=$tmp/cluster
daemons=() # process ids: munged, slurmctld, slurmd
jobs_submitted=()
stop_cluster() {
  if [ "${#jobs_submitted[@]}" -gt 0 ]; then scancel "${jobs_submitted[@]}" 2>/dev/null || true; fi
  local pid
  for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap stop_cluster EXIT
trap "exit 143" TERM
trap "exit 130" INT
# shellcheck source=common.sh
. "$root/tests/cluster/common.sh"

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1 _
  shift
  for _ in $(seq "$tenths"); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Two TCP ports that nothing on this machine uses, listening or connected.
free_ports() {
  local used=" " hex port
  while read -r hex; do used+="$((16#$hex)) "; done < <(awk 'FNR > 1 { split($2, a, ":"); print a[2] }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null)
  port=$((20000 + $$ % 20000))
  while [[ $used == *" $port "* || $used == *" $((port + 1)) "* ]]; do port=$((port + 2)); done
  echo "$port $((port + 1))"
}

echo "== a one-node cluster"
mkdir -p "$cluster"/{munge,state,spool,log}
chmod 755 "$tmp" "$cluster" "$cluster/munge"
dd if=/dev/urandom of="$cluster/munge/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$cluster/munge/munge.key"
socket=$cluster/munge/munge.socket
munged --foreground --force --key-file="$cluster/munge/munge.key" --socket="$socket" \
  --pid-file="$cluster/munge/munged.pid" --seed-file="$cluster/munge/munged.seed" \
  --log-file="$cluster/log/munged.log" >"$cluster/log/munged.out" 2>&1 &
daemons+=($!)
munge_up() { munge -n -S "$socket" -o /dev/null 2>/dev/null; }
wait_for 100 munge_up ||
  { echo "FAIL: munged did not start:"; cat "$cluster/log/munged.out"; exit 1; }

read -r ctld_port slurmd_port < <(free_ports)
host=$(uname -n)
node=$(slurmd -C | head -n 1 | sed 's/^NodeName=[^ ]*/NodeName=sweepnode NodeAddr=127.0.0.1/; s/ UpTime=.*//')
export SLURM_CONF=$cluster/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=sweeptest
SlurmctldHost=${host%%.*}(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
SlurmctldLogFile=$cluster/log/slurmctld.log
SlurmdLogFile=$cluster/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
SchedulerParameters=batch_sched_delay=0
ReturnToService=2
$node
PartitionName=sweep Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -f "$SLURM_CONF" >"$cluster/log/slurmctld.out" 2>&1 &
daemons+=($!)
slurmd -D -N sweepnode -f "$SLURM_CONF" >"$cluster/log/slurmd.out" 2>&1 &
daemons+=($!)
node_idle() { [ "$(sinfo -h -n sweepnode -o %t 2>/dev/null)" = idle ]; }
if ! wait_for 600 node_idle; then
  echo "FAIL: the node did not become idle: $(sinfo -h -n sweepnode -o %t 2>&1)"
  tail -n 20 "$cluster"/log/*
  exit 1
fi

# Submits the manifest (default: the six-entry one) into $results; sets
# $array_id and $merge_id and waits for the merge.
submit() { # output file, [manifest]
  local out=$1 manifest=${2:-$tmp/study/manifest.csv}
  if ! "$root/tools/cluster/slurm-sweep.sh" "$manifest" "$results" %2 >"$out" 2>&1; then
    bad "slurm-sweep.sh failed: $(cat "$out")"
    return 1
  fi
  array_id=$(awk '$1 == "array" && $2 == "job" { sub(/:$/, "", $3); print $3 }' "$out")
  merge_id=$(awk '$1 == "merge" && $2 == "job" { sub(/:$/, "", $3); print $3 }' "$out")
  jobs_submitted+=("$array_id" "$merge_id")
  merge_ended() { scontrol -o show job "$merge_id" | grep -Eq 'JobState=(COMPLETED|FAILED|CANCELLED|TIMEOUT)'; }
  wait_for 900 merge_ended || { bad "merge job $merge_id did not end: $(scontrol -o show job "$merge_id")"; return 1; }
}
job_field() { scontrol -o show job "$1" | tr ' ' '\n' | sed -n "s/^$2=//p" | head -n 1; }

echo "== the manifest through slurm-sweep.sh"
mkdir -p "$tmp/study"
cat >"$tmp/study/count.sh" <<'EOF'
#!/usr/bin/env bash
# The real program, counting its runs.
echo "$$" >>"$COUNT"
exec "$REAL_EXE" "$@"
EOF
chmod +x "$tmp/study/count.sh"
export REAL_EXE=$real_exe COUNT=$tmp/count
make_manifest count.sh
results=$tmp/results
if submit "$tmp/submit.txt"; then
  expect "the array runs two tasks at a time: $(job_field "$array_id" ArrayTaskThrottle)" \
    [ "$(job_field "$array_id" ArrayTaskThrottle)" = 2 ]
  expect "the merge job completed: $(job_field "$merge_id" JobState)" [ "$(job_field "$merge_id" JobState)" = COMPLETED ]
  expect "the task of the failed entry ended FAILED: $(job_field "${array_id}_4" JobState)" \
    [ "$(job_field "${array_id}_4" JobState)" = FAILED ]
  status=0
  "$sweep" -j 3 --manifest "$tmp/study/manifest.csv" "$tmp/local.csv" >"$tmp/local.txt" 2>&1 || status=$?
  expect "the local sweep exits 1 for its failed entry (status $status)" [ "$status" -eq 1 ]
  check_merged "$results/sweep.csv" "$results/logs/merge-$merge_id.out" "$tmp/local.csv"
  runs=$(wc -l <"$COUNT")
  before=$(cd "$results" && md5sum 0.csv 1.csv 2.csv 3.csv 5.csv)

  echo "== submitted again, only the failed entry runs again"
  if submit "$tmp/again.txt"; then
    expect "entry 4 alone ran again: $(($(wc -l <"$COUNT") - runs)) runs" [ "$(wc -l <"$COUNT")" -eq $((runs + 1)) ]
    expect "the rows of the entries that succeeded are left as they were" \
      [ "$(cd "$results" && md5sum 0.csv 1.csv 2.csv 3.csv 5.csv)" = "$before" ]
    expect "the merge of the resubmission reports the same" \
      grep -qxF '6 entries: 5 succeeded, 1 failed, 0 missing' "$results/logs/merge-$merge_id.out"
  fi
fi

echo "== a results folder whose name holds % keeps its logs"
printf 'name,filters,trace,options,program\ntiny,%s,%s,,%s\n' "$root/examples/tiny/MyFilters.txt" \
  "$root/examples/tiny/MyFilters_trace.txt" "$real_exe" >"$tmp/one.csv"
results="$tmp/100%j%%A results"
if submit "$tmp/percent.txt" "$tmp/one.csv"; then
  expect "the task's log is in the results folder: $(ls "$results/logs" 2>&1 | tr '\n' ' ')" \
    [ -s "$results/logs/${array_id}_0.out" ]
  expect "... and the merge's, with the counts" \
    grep -qxF '1 entries: 1 succeeded, 0 failed, 0 missing' "$results/logs/merge-$merge_id.out"
fi

echo "== a cluster that cannot be asked its largest array: a warning, and the jobs go in"
# A stand-in scontrol that cannot reach the controller for its configuration
# and passes every other command to the real one.
mkdir -p "$tmp/noctl"
printf '%s\n' '#!/usr/bin/env bash' \
  'if [ "$1 $2" = "show config" ]; then' \
  '  echo "slurm_load_ctl_conf error: Unable to contact slurm controller (connect failure)" >&2' \
  '  exit 1' \
  'fi' \
  "exec $(command -v scontrol) \"\$@\"" >"$tmp/noctl/scontrol"
chmod +x "$tmp/noctl/scontrol"
results=$tmp/noctl-results
if PATH=$tmp/noctl:$PATH submit "$tmp/noctl.txt" "$tmp/one.csv"; then
  expect "the warning says why: $(head -n 1 "$tmp/noctl.txt")" grep -qxF "warning: cannot ask this cluster its largest job array (MaxArraySize): scontrol show config failed: slurm_load_ctl_conf error: Unable to contact slurm controller (connect failure); submitting without checking the manifest's 1 entries against it" "$tmp/noctl.txt"
  expect "the merge job completed: $(job_field "$merge_id" JobState)" [ "$(job_field "$merge_id" JobState)" = COMPLETED ]
fi

echo "== a results folder whose path holds a backslash is refused"
status=0
"$root/tools/cluster/slurm-sweep.sh" "$tmp/one.csv" "$tmp/back\\slash" >"$tmp/back.txt" 2>&1 || status=$?
expect "status 1 and the reason: $(cat "$tmp/back.txt")" \
  [ "$status|$(cat "$tmp/back.txt")" = "1|$tmp/back\\slash: sbatch cannot name logs in a folder whose path holds a backslash" ]

finish "Slurm sweep"

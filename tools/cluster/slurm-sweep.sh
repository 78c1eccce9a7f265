#!/usr/bin/env bash
# Runs a sweep manifest on a Slurm cluster: one job array with a task per
# entry, and a merge job that starts once every task has ended.
#
#   tools/cluster/slurm-sweep.sh MANIFEST RESULTS_DIR [%K] [sbatch options...]
#
# Task I runs "tools/sweep.sh --manifest MANIFEST --index I --results
# RESULTS_DIR"; %K lets at most K tasks run at a time. The merge job writes
# RESULTS_DIR/sweep.csv and its charts once every task has ended, whatever
# their outcome, and names the failed and missing entries in its log. Logs go
# to RESULTS_DIR/logs/: ARRAYID_I.out for task I, merge-MERGEID.out for the
# merge. The sbatch options (partition, account, time limit, ...) go to both
# jobs. The array must fit the cluster's MaxArraySize; when the cluster cannot
# be asked (scontrol show config fails), a warning says why and the jobs are
# submitted unchecked.
#
# Every node must see this checkout, the manifest's files and RESULTS_DIR under
# the same paths. Submitting the same manifest again resumes the sweep: the
# tasks of entries that succeeded end at once, failed and missing ones run. Prints the ids of the
# two jobs.
set -euo pipefail

sweep=$(cd "$(dirname "$0")/.." && pwd)/sweep.sh

fail() {
  printf '%s\n' "$*" >&2
  exit 1
}

[ "$#" -ge 2 ] || { echo "usage: $0 MANIFEST RESULTS_DIR [%K] [sbatch options...]" >&2; exit 2; }
manifest=$1 results=$2
shift 2
throttle=""
if [[ ${1:-} == %* ]]; then
  [[ $1 =~ ^%[1-9][0-9]*$ ]] || fail "$1: the throttle is % and a positive number of tasks"
  throttle=$1
  shift
fi
for option in "$@"; do
  case $option in
    -a | -a* | --array | --array=*) fail "$option: the job array is made here, one task per entry; throttle it with %K" ;;
  esac
done
command -v sbatch >/dev/null || fail "sbatch is missing: this host is not a Slurm submit host (Debian package slurm-client)"

[[ $manifest == /* ]] || manifest=$PWD/$manifest
mkdir -p -- "$results/logs"
results=$(cd -- "$results" && pwd)
# sbatch takes a backslash in a log name to turn its patterns off: every task
# would write the same log.
[[ $results != *\\* ]] || fail "$results: sbatch cannot name logs in a folder whose path holds a backslash"
entries=$("$sweep" --manifest "$manifest" --results "$results" --prepare)

# Task ids run from 0 to MaxArraySize - 1.  A cluster that cannot be asked
# may still take the jobs (sbatch says so when it cannot), so the check is
# then left to sbatch.
max_array=""
if config=$(scontrol show config 2>&1); then
  max_array=$(printf '%s\n' "$config" | awk -F= '$1 ~ /^MaxArraySize *$/ { gsub(/ /, "", $2); print $2 }')
else
  why=$(printf '%s\n' "$config" | grep -v '^[[:space:]]*$' | tail -n 1)
  echo "warning: cannot ask this cluster its largest job array (MaxArraySize): scontrol show config" \
    "failed${why:+: $why}; submitting without checking the manifest's $entries entries against it" >&2
fi
if [[ $max_array =~ ^[0-9]+$ ]] && [ "$entries" -gt "$max_array" ]; then
  fail "$manifest has $entries entries, but this cluster's arrays end at task $((max_array - 1)) (MaxArraySize); split the manifest"
fi

# sbatch reads "%" in a log name as the start of a pattern ("%%" is one "%").
logs=${results//%/%%}/logs

# The batch scripts, kept beside the results.
printf '#!/usr/bin/env bash\nexec %q --manifest %q --index "$SLURM_ARRAY_TASK_ID" --results %q\n' \
  "$sweep" "$manifest" "$results" >"$results/logs/array.sh"
printf '#!/usr/bin/env bash\nexec %q --merge %q %q\n' "$sweep" "$results" "$results/sweep.csv" >"$results/logs/merge.sh"

array_id=$(sbatch --parsable --job-name=splaycls-sweep "$@" --array="0-$((entries - 1))$throttle" \
  --output="$logs/%A_%a.out" "$results/logs/array.sh")
array_id=${array_id%%;*}
echo "array job $array_id: $entries tasks${throttle:+, at most ${throttle#%} at a time}"
merge_id=$(sbatch --parsable --job-name=splaycls-merge "$@" --dependency="afterany:$array_id" \
  --output="$logs/merge-%j.out" "$results/logs/merge.sh") ||
  fail "the merge job was not submitted; once array job $array_id has ended, run: $sweep --merge $results $results/sweep.csv"
merge_id=${merge_id%%;*}
echo "merge job $merge_id: $results/sweep.csv, log $results/logs/merge-$merge_id.out"

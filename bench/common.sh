# Shared by bench/run-scaling.sh and bench/run-batch.sh (sourced, not run):
# the checks of their settings, the previous program, the new one's label,
# the head of the configuration, the median of a set of rounds and the
# speed-up per round.

# Stops the script with a message that names it.
die() {
  echo "${0##*/}: $*" >&2
  exit 1
}
is_count() { [[ $1 =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ]; }

# ROUNDS and the trace sizes of the array sizes, before any work is done.
check_rounds_and_sizes() {
  is_count "$ROUNDS" || die "ROUNDS must be a whole number above 0, got '$ROUNDS'"
  [ ${#sizes[@]} -gt 0 ] || die "SIZES names no trace size"
  local n
  for n in "${sizes[@]}"; do is_count "$n" || die "SIZES must hold whole numbers above 0, got '$n'"; done
}

# Sets prev_exe and prev_label: the binary PREV_EXE names, or PREV_COMMIT
# exported with git archive and built (Release, program only) in $work.
# Needs die() and $work.
build_previous() {
  if [ -n "$PREV_EXE" ]; then
    prev_exe=$(realpath "$PREV_EXE")
    prev_label="$prev_exe (given)"
    return
  fi
  local prev_rev
  prev_rev=$(git rev-parse --verify --quiet "$PREV_COMMIT^{commit}") ||
    die "PREV_COMMIT '$PREV_COMMIT' is not a commit of this repository"
  echo "building the previous program from $PREV_COMMIT ..." >&2
  mkdir "$work/prev-src"
  git archive "$prev_rev" | tar -x -C "$work/prev-src"
  if ! { cmake -S "$work/prev-src" -B "$work/prev-build" -DCMAKE_BUILD_TYPE=Release \
    -DSPLAYCLS_TESTS=OFF -DSPLAYCLS_BENCH=OFF &&
    cmake --build "$work/prev-build" -j "$(nproc)" --target splaycls; } >"$work/prev-build.log" 2>&1; then
    tail -n 20 "$work/prev-build.log" >&2
    die "the build of $PREV_COMMIT failed"
  fi
  prev_exe="$work/prev-build/splaycls"
  prev_label="commit $(git log -1 --format='%h %s' "$prev_rev" | cut -c 1-72), built in the scratch folder"
}

# The new program's origin: the work tree's commit, and whether it has
# changes not committed.
work_tree_label() {
  local label
  label="work tree at $(git log -1 --format='%h' HEAD 2>/dev/null || echo '(not a git clone)')"
  [ -z "$(git status --porcelain --untracked-files=no 2>/dev/null)" ] || label+=" with uncommitted changes"
  echo "$label"
}

# The configuration's first lines: the machine, both programs and the
# generated inputs.  Needs new_label, prev_label, LOCALITY, SEED and sizes.
configuration_head() {
  echo "configuration"
  echo "  cpu:       $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores"
  echo "  new:       $new_label"
  echo "  previous:  $prev_label"
  echo "  inputs:    splaycls-gen --rules 485 --locality $LOCALITY --seed $SEED, packets: ${sizes[*]}"
}

# An awk function: sorts a[1..n] in place and returns its median.
# shellcheck disable=SC2034
awk_median='
  function median(a, n,   i, j, v) {
    for (i = 2; i <= n; i++) {
      v = a[i]
      for (j = i - 1; j > 0 && a[j] > v; j--) a[j + 1] = a[j]
      a[j + 1] = v
    }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }'

# The ratios previous / new of each round's wall time (the first figure of
# each line of both files): median, min, max.
speedups() { # previous-rounds new-rounds
  paste -d ' ' <(cut -d ' ' -f 1 "$1") <(cut -d ' ' -f 1 "$2") |
    awk "$awk_median"'{ s[NR] = $1 / $2 } END { m = median(s, NR); printf "%.2f %.2f %.2f\n", m, s[1], s[NR] }'
}

# Shared by bench/run-scaling.sh and bench/run-batch.sh (sourced, not run):
# the previous program, and the median of a set of rounds.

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

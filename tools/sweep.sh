#!/usr/bin/env bash
# The sweep of many runs into one CSV table, on this machine or one entry at a
# time under a cluster engine: tools/sweep.py, whose opening note describes
# the command line, the results folder and the rows. This name stays the one
# the cluster wrappers, the tests and the manual call.
here=$(cd "$(dirname "$0")" && pwd) || exit 1
SPLAYCLS_SWEEP_NAME=$0 exec python3 "$here/sweep.py" "$@"

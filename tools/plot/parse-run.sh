#!/usr/bin/env bash
# The figures of one finished splaycls run, read from the files it left in its
# working directory, as CSV: tools/plot/parse_run.py, whose opening note says
# what each figure is and where it is read. This name stays the one the
# charts, the tests and the manual call.
#
#   tools/plot/parse-run.sh RUN_DIR     header and values
#   tools/plot/parse-run.sh --header    the header line only
here=$(cd "$(dirname "$0")" && pwd) || exit 1
SPLAYCLS_PARSE_NAME=$0 exec python3 "$here/parse_run.py" "$@"

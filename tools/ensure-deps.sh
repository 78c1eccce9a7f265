#!/usr/bin/env bash
# Installs the Debian packages that are missing for the purposes (or single
# packages) named on the command line.  As root it uses apt-get; otherwise it
# names what to install and fails.
#
#   tools/ensure-deps.sh build test plots     # purposes
#   tools/ensure-deps.sh time                 # or package names
#
# One list per purpose, and why each package is on it:
#   build  cmake, g++, make: configure and compile the program and the generator;
#          libcli11-dev: the command-line parser; nlohmann-json3-dev: the JSON
#          summary; libssl-dev: OpenSSL's libcrypto, the SHA-256 of the inputs
#          in that summary, taken while they are read (it uses the CPU's SHA
#          extensions where there are some, several times libmd's speed);
#          libxxhash-dev, pkg-config: xxHash's XXH3, which tells a later
#          pass over an input from the first at a tenth of SHA-256's cost;
#          libpcap-dev: the generator's reader of captured traffic
#          (splaycls-gen --from-pcap)
#   test   libgtest-dev, libgmock-dev: the unit, e2e and reliability suites;
#          libbenchmark-dev: the benchmark binary, built with the tests;
#          python3-jsonschema: validates the JSON summary against its schema
#   plots  gnuplot-nox: the charts of tools/plot-run.sh and tools/sweep.sh;
#          jq: reads JSON summaries in the chart and sweep tests; python3:
#          runs tools/sweep.py, tools/plot/ and tools/figures.py and splits
#          CSV lines in the shell tests
#   cluster  slurm-wlm, munge: the one-node Slurm cluster of the cluster sweep
#          test; parallel: GNU parallel, for tools/cluster/parallel-sweep.sh
#   fuzz   clang, libclang-rt-14-dev: libFuzzer and the sanitizer runtimes
#   leak   valgrind: the leak check of one complete run
#   bench  time: GNU time, for the peak memory of whole runs
set -euo pipefail

packages_for() {
  case $1 in
    build) echo cmake g++ make libcli11-dev nlohmann-json3-dev libssl-dev libxxhash-dev pkg-config libpcap-dev ;;
    test) echo libgtest-dev libgmock-dev libbenchmark-dev python3-jsonschema ;;
    plots) echo gnuplot-nox jq python3 ;;
    cluster) echo slurm-wlm munge parallel ;;
    fuzz) echo clang libclang-rt-14-dev ;;
    leak) echo valgrind ;;
    bench) echo time ;;
    *) echo "$1" ;;
  esac
}

missing=()
for want in "$@"; do
  for pkg in $(packages_for "$want"); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "splaycls needs these Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null

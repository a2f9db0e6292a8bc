#!/bin/bash
# The CUPS filter's peak resident memory on a long job: PAGES pages of a W x L mm plate through
# rastertokelvra, as CUPS runs it, measured with GNU time, RUNS times (the median is what counts).
#
#   scripts/filter_memory.sh BUILD [PAGES [W L [RUNS]]]     (defaults: 40 pages of 40 x 150, 3 runs)
#
# BUILD is a build folder configured with -DKELVRA_BENCH=ON. Prints one line per run: the exit
# status, the peak resident set in MiB and the filter's last message line.
set -euo pipefail
build=${1:?usage: filter_memory.sh BUILD [PAGES [W L [RUNS]]]}
pages=${2:-40} width=${3:-40} length=${4:-150} runs=${5:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-filter-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/kelvra_bench_make_raster" "$work/job.ras" "$pages" "$width" "$length"
for ((i = 1; i <= runs; i++)); do
  set +e
  TMPDIR=$work /usr/bin/time -f '%M' -o "$work/time" "$build/bin/rastertokelvra" 1 user title 1 "" \
    "$work/job.ras" >"$work/out.prn" 2>"$work/messages"
  status=$?
  set -e
  kib=$(tail -1 "$work/time")
  echo "run $i: exit $status, peak $((kib / 1024)) MiB, $(grep -v '^ATTR' "$work/messages" | tail -1)"
done

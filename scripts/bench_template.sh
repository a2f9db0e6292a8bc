#!/usr/bin/env bash
# What a job of many plates from a template costs against a job of one: `kelvra print --template`
# of the asset tag (assets/asset-tag) with 1,000 rows of CSV, and with one row; wall time and peak
# memory as GNU time measures them, medians of several runs, and the time per plate.
#
#   scripts/bench_template.sh [--runs N] [--rows N]
#
# Builds this tree in Release (build/bench-template); each job runs against a store of its own,
# after one run that installs the plates.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
rows=1000
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
build=$root/build/bench-template
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVRA_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target kelvra kelvrarender kelvraprops kelvra_readers \
  kelvra-reader >/dev/null
kelvra=$build/bin/kelvra
tag=$root/assets/asset-tag/asset-tag.svg

{
  echo "name,location"
  for ((i = 1; i <= rows; i++)); do echo "\"Asset $i, grey\",Room $((i % 40)).$((i % 7))"; done
} >"$work/rows.csv"
export KELVRA_STORE=$work/store.db
"$kelvra" print --template "$tag" --data "$work/rows.csv" --rows 1 --serial 1 --plate 20x80 \
  -o "$work/warm.prn" -q

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

measure() {  # measure LABEL PLATES ARGS...: median seconds and peak KB over $runs runs
  local label=$1 plates=$2
  shift 2
  : >"$work/times"
  for ((r = 0; r < runs; r++)); do
    /usr/bin/time -f "%e %M" -o "$work/one" "$kelvra" print --template "$tag" --plate 20x80 \
      -o "$work/job.prn" -q "$@"
    cat "$work/one" >>"$work/times"
  done
  local seconds kb
  seconds=$(awk '{print $1}' "$work/times" | median)
  kb=$(awk '{print $2}' "$work/times" | median)
  awk -v l="$label" -v s="$seconds" -v k="$kb" -v n="$plates" 'BEGIN {
    printf "%-22s %8d plates %9.2f s %9.1f ms/plate %8.1f MB peak\n", l, n, s, 1000 * s / n, k / 1024 }'
}

echo "kelvra print --template (asset tag, 20 x 80 mm plate), medians of $runs runs:"
measure "one row" 1 --data "$work/rows.csv" --rows 1 --serial 1
measure "$rows rows" "$rows" --data "$work/rows.csv" --serial 1

#!/usr/bin/env bash
# Builds the fuzz targets and runs each for its budget, one target after another.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGETs by name (default: every folder of tests/fuzz/corpus:
# decoder, devmode, docsheet, png, raster, scripted, ...). The targets are built with clang in
# build/fuzz (libFuzzer; the whole tree instrumented, under AddressSanitizer and
# UndefinedBehaviorSanitizer) and run in libFuzzer's fork mode on KELVRA_FUZZ_JOBS workers
# (default: every core). Each target's corpus grows in build/fuzz/corpus/NAME, started from the
# seeds in tests/fuzz/corpus/NAME; what it finds lands in build/fuzz/findings/NAME (crash-*,
# leak-*, oom-*, timeout-*), its log in build/fuzz/logs/NAME.log. The run goes on past a finding,
# so the budget is spent whole. A target's own libFuzzer options, one a line, are in
# tests/fuzz/NAME.options: raster takes single allocations up to 4400 MB, since CUPS's reader
# allocates (and leaves untouched) a line buffer of the header's stated bytes a line, up to 4 GB,
# before the filter can look at the header.
#
# At the end one line per target: executions, coverage (edges covered), features, corpus size,
# and findings (oom/timeout/crash). The exit status is 1 when any target found anything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
jobs=${KELVRA_FUZZ_JOBS:-$(nproc)}
build="$root/build/fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKELVRA_FUZZ=ON -DKELVRA_TESTS=OFF >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" \
  --target $(printf 'fuzz_%s ' "${targets[@]}")

# The targets' temporary stores and files go to a folder of this run, removed at the end (a
# worker that crashed cannot clean up after itself).
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

summary=()
status=0
for name in "${targets[@]}"; do
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  dict=()
  [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  # Options of one target, one a line, in tests/fuzz/NAME.options.
  extra=()
  [ -f "$root/tests/fuzz/$name.options" ] && mapfile -t extra < "$root/tests/fuzz/$name.options"
  echo "fuzzing $name for ${seconds}s on $jobs workers (log: $log)"
  TMPDIR="$scratch" "$build/bin/fuzz_$name" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 \
    -ignore_timeouts=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1536 \
    -artifact_prefix="$findings/" "${dict[@]}" "${extra[@]}" "$corpus" "$root/tests/fuzz/corpus/$name" \
    >"$log" 2>&1 || true
  # The fork mode's progress lines: "#RUNS: cov: C ft: F corp: N exec/s E
  # oom/timeout/crash: O/T/C time: Ss job: J dft_time: D"; the last one holds the totals.
  last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
  if [ -z "$last" ]; then
    summary+=("$(printf '%-10s did not run: see %s' "$name" "$log")")
    status=1
    continue
  fi
  read -r runs cov ft corp faults < <(echo "$last" | sed -E \
    's/^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+) .*oom\/timeout\/crash: ([0-9\/]+).*/\1 \2 \3 \4 \5/')
  summary+=("$(printf '%-10s %12s executions  %6s edges  %7s features  %6s inputs  findings (oom/timeout/crash) %s' \
    "$name" "$runs" "$cov" "$ft" "$corp" "$faults")")
  [ "$faults" = "0/0/0" ] || status=1
done

echo
printf '%s\n' "${summary[@]}"
exit $status

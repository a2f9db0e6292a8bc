#!/usr/bin/env bash
# The printer application under load, longer than the test suite runs it: 8 clients x 100 jobs
# and one client x 200 jobs back to back, each REPEAT times (default 5), in the plain build and
# the sanitizer build (build/test-plain, build/test-asan; build them first, see README.md).
# Every job must print once and whole and the server must live, and 20 kill -9 of a busy run
# must leave a whole state and no orphaned spool file (tests/app_test.cpp, AppLoad, AppCrash).
#
#   bash scripts/app_load.sh [REPEAT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
repeat="${1:-5}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=23}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}"
export KELVRA_APP_LOAD_CLIENTS=8 KELVRA_APP_LOAD_JOBS=100 KELVRA_APP_LOAD_BURST=200 KELVRA_APP_KILLS=20
status=0
for tree in test-plain test-asan; do
  bin="$root/build/$tree/bin/kelvra_app_test"
  [ -x "$bin" ] || { echo "$bin is missing: build $tree first" >&2; exit 2; }
  for run in $(seq 1 "$repeat"); do
    start=$(date +%s)
    if "$bin" --gtest_filter="AppLoad.*:AppCrash.*" >"/tmp/kelvra-app-load-$tree-$run.log" 2>&1; then
      echo "$tree run $run: passed in $(($(date +%s) - start)) s"
    else
      echo "$tree run $run: FAILED (see /tmp/kelvra-app-load-$tree-$run.log)"
      status=1
    fi
  done
done
exit $status

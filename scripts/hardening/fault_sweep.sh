#!/usr/bin/env bash
# The whole fault sweep: every fault point of the job of tests/fault_sweep_test.cpp, the writes
# too (the regular test runs a spread of them), in the given build (default build/plain; give
# build/asan for the sanitizer build, with the options of scripts/test.sh). Prints the count of
# fault points of each kind; the test itself asserts 0 leaked blocks, 0 job files and an
# unchanged store after each.
#
#   scripts/hardening/fault_sweep.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/plain}
if [ ! -x "$build/bin/kelvra_fault_sweep_test" ]; then
  echo "no $build/bin/kelvra_fault_sweep_test: build the tests there first" >&2
  exit 1
fi
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=23
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
start=$(date +%s)
KELVRA_SWEEP_ALL=1 KELVRA_SWEEP_REPORT="$report" "$build/bin/kelvra_fault_sweep_test" \
  --gtest_brief=1 >/dev/null
echo "fault sweep of $build, every point, in $(( $(date +%s) - start )) s:"
cat "$report"

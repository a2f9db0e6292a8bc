#!/usr/bin/env bash
# The HTTP API under load: 8 clients x 100 POST print of a small template on loopback, REPEAT
# times (default 3), in the plain build (build/test-plain; build it first, see README.md). Every
# job must be in the job list, complete and reach the printer whole (tests/app_api_test.cpp,
# AppApiTest.LoadEveryPrintOfSeveralClientsIsPrintedWhole); each run's requests per second and
# the server's resident memory before and after are printed.
#
#   bash scripts/api_load.sh [REPEAT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
repeat="${1:-3}"
bin="$root/build/test-plain/bin/kelvra_app_api_test"
[ -x "$bin" ] || { echo "$bin is missing: build test-plain first" >&2; exit 2; }
export KELVRA_API_LOAD_CLIENTS=8 KELVRA_API_LOAD_JOBS=100
status=0
for run in $(seq 1 "$repeat"); do
  log="/tmp/kelvra-api-load-$run.log"
  if "$bin" --gtest_filter="AppApiTest.Load*" >"$log" 2>&1; then
    echo "run $run: $(grep '^load:' "$log")"
  else
    echo "run $run: FAILED (see $log)"
    status=1
  fi
done
exit $status

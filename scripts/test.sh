#!/usr/bin/env bash
# Builds and runs the whole test suite twice: plainly, then under AddressSanitizer and
# UndefinedBehaviorSanitizer. Any failure or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
jobs=$(nproc)

bash "$root/scripts/build.sh" "$root/build/test-plain" -DKELVRA_TESTS=ON -DKELVRA_BENCH=ON
(cd "$root/build/test-plain" && ctest --output-on-failure -j"$jobs")

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=23
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
bash "$root/scripts/build.sh" "$root/build/test-asan" -DKELVRA_TESTS=ON -DKELVRA_SANITIZE=ON
(cd "$root/build/test-asan" && ctest --output-on-failure -j"$jobs")

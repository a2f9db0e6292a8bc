#!/usr/bin/env bash
# The private headers of job/ and platform/ stay inside their folder:
#
#   private_headers_test.sh SOURCE_DIR
#
# A header named x-private.h belongs to the folder it lies in (job/ or platform/): only that folder
# includes it. The tests and benchmarks may include one to reach a folder's inner parts, as they do
# the modules' core libraries; every other folder (tools/, cups/, app/, decoder/, the modules, the
# settings core) includes only the public headers, and no public header of the folder includes a
# private one (it would hand it on). Every such include line, by any path, is listed and the
# check fails.
set -euo pipefail
cd "$1"
status=0
for folder in job platform; do
  [ -d "$folder" ] || continue
  names=$(find "$folder" -name '*-private.h' -printf '%f\n' | sort -u)
  [ -n "$names" ] || continue
  pattern=$(printf '%s\n' "$names" | sed 's/[.]/[.]/g' | paste -sd'|')
  hits=$(find . -path "./$folder" -prune -o -path ./tests -prune -o -path ./bench -prune \
         -o -path ./build -prune -o -path './.*' -prune \
         -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -print0 |
       xargs -0 -r grep -nHE \
         "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($pattern)[\">]" || true)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits"
    status=1
  fi
  # Nor does a public header of the folder, which would hand it on to whoever includes that.
  hits=$(find "$folder" -type f -name '*.h' ! -name '*-private.h' -print0 |
       xargs -0 -r grep -nHE \
         "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]([^\">]*/)?($pattern)[\">]" || true)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" | sed 's|^|./|'
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "private headers of job/ or platform/ included where they may not be (lines above)" >&2
fi
exit "$status"

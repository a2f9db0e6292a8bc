# Shared by the hardening scripts: where the kelvra command is, a private store folder removed on
# exit, and the files a job may leave behind. Sourced, not run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kelvra=${KELVRA_BIN:-$root/build/plain/bin/kelvra}
if [ ! -x "$kelvra" ]; then
  CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-8} \
    bash "$root/scripts/build.sh" "$root/build/plain" -DKELVRA_TESTS=ON
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-hardening-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KELVRA_STORE="$work/store/spooler.db"
# The jobs' own temporary files go to a folder of their own, so whatever is left can be seen.
export TMPDIR="$work/tmp"
mkdir -p "$work/store" "$work/tmp"

# Files in folder $1 other than the names given after it, one a line.
others() {
  local folder=$1
  shift
  local name k keep
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    keep=0
    for k in "$@"; do [ "$name" = "$k" ] && keep=1; done
    [ $keep -eq 1 ] || echo "$name"
  done < <(ls -A "$folder")
}

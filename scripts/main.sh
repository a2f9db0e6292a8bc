#!/usr/bin/env bash
# The main job: builds Kelvra and runs it against a store in out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/main" -DKELVRA_TESTS=OFF
mkdir -p "$root/out"
export KELVRA_STORE="$root/out/spooler.db"
kelvra="$root/build/main/bin/kelvra"
"$kelvra" devmode default -o "$root/out/default.devmode"
"$kelvra" devmode show "$root/out/default.devmode"

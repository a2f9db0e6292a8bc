#!/usr/bin/env bash
# The main job: builds Kelvra and prints the sample label of assets/label (its logo and its three
# lines of text) onto a 40 mm x 150 mm plate in landscape and colour, against a store in out/.
# The printer's byte stream goes to out/label.prn, its preview to out/label.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build/main" -DKELVRA_TESTS=OFF
mkdir -p "$root/out"
export KELVRA_STORE="$root/out/spooler.db"
kelvra="$root/build/main/bin/kelvra"
mapfile -t lines <"$root/assets/label/label.txt"
"$kelvra" print "$root/assets/label/logo.png" \
  --plate "Plate(40mmX150mm)" --landscape --color \
  --text "${lines[0]}" --size 40 --text-color blue --at 44,4 \
  --text "${lines[1]}" --size 20 --text-color black \
  --text "${lines[2]}" --size 12 --text-color black \
  -o "$root/out/label.prn" --preview "$root/out/label.png"
"$kelvra" decode "$root/out/label.prn"

#!/usr/bin/env bash
# kill -9 at random moments of a big job, again and again.
#
# The job: two pictures of 704 x 5912 pixels scaled onto the longest plate (80 mm x 500 mm) in
# colour, with its preview and its device mode saved; every other run goes to the printer's port
# instead of a file. Each run is killed with SIGKILL after a random time from 0 to the length of
# an unkilled run; then a small job to the same names runs whole (it removes what dead processes
# left, as every run does). Runs go on until KILLS of them were killed while they ran. What must
# hold: after a kill, a file under a final name (job, preview, device mode, the port) is
# complete, byte for byte the unkilled run's; after the next run no temporary file is left in the
# output folder, the store's folder or TMPDIR.
#
#   scripts/hardening/kill.sh [KILLS]      (default 100; KELVRA_BIN: the kelvra to run)
set -uo pipefail
source "$(dirname "$0")/common.sh"
kills=${1:-100}
out="$work/out"
mkdir -p "$out"
port="$work/store/Plate Printer.prn"
plate="Plate(80mmX500mm)"

# The picture: a preview of a page of large text on the plate.
"$kelvra" print --plate "$plate" --color --text "Kelvra" --size 400 --text-color red \
  --text "plate" --size 300 --text-color blue -o "$work/picture.prn" --preview "$work/picture.png" \
  -q >/dev/null || { echo "cannot make the picture"; exit 1; }

big() {  # the big job; $1: file or port. It replaces the shell it runs in, so that a job run in
         # the background is the process that $! names and kill hits.
  local to=(-o "$out/job.prn")
  [ "$1" = port ] && to=()
  exec "$kelvra" print "$work/picture.png" "$work/picture.png" --fit --plate "$plate" --color "${to[@]}" \
    --preview "$out/job.png" --save-devmode "$out/job.dm" -q
}
small() {  # the next run: a small job to the same names
  local to=(-o "$out/job.prn")
  [ "$1" = port ] && to=()
  "$kelvra" print --text "next" "${to[@]}" --preview "$out/job.png" --save-devmode "$out/job.dm" -q
}
finals() {
  rm -f "$out/job.prn" "$out/job.png" "$out/job.dm" "$port"
}

# The unkilled run, for the reference files and the time a run takes.
finals
start=$(date +%s%N)
(big file >/dev/null) || { echo "the big job fails"; exit 1; }
ms=$(( ($(date +%s%N) - start) / 1000000 ))
mkdir -p "$work/ref"
cp "$out/job.prn" "$out/job.png" "$out/job.dm" "$work/ref/"
finals
(big port >/dev/null) || { echo "the big job to the port fails"; exit 1; }
cp "$port" "$work/ref/port.prn"
echo "an unkilled run takes ${ms} ms; killing $kills runs at random moments of it"

partial=0
leftover=0
finished=0
killed=0
k=0
# Runs that finish before their kill do not count: runs go on until KILLS of them were killed
# (at most three times as many runs).
while [ $killed -lt "$kills" ] && [ $k -lt $((3 * kills)) ]; do
  k=$((k + 1))
  where=file
  [ $((k % 2)) -eq 0 ] && where=port
  finals
  big "$where" >/dev/null 2>&1 &
  pid=$!
  delay=$(( (RANDOM * 32768 + RANDOM) % (ms + 1) ))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  # Killed only while it runs: a process that has exited but is not yet waited for is a zombie,
  # which kill would "hit" too.
  if [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ] && kill -9 "$pid" 2>/dev/null; then
    killed=$((killed + 1))
  else
    finished=$((finished + 1))
  fi
  wait "$pid" 2>/dev/null
  # A file under a final name is the whole of the unkilled run's.
  for pair in "job.prn:$out/job.prn" "job.png:$out/job.png" "job.dm:$out/job.dm" "port.prn:$port"; do
    ref=${pair%%:*}
    file=${pair#*:}
    [ "$where" = port ] && [ "$ref" = job.prn ] && continue
    [ "$where" = file ] && [ "$ref" = port.prn ] && continue
    if [ -e "$file" ] && ! cmp -s "$file" "$work/ref/$ref"; then
      partial=$((partial + 1))
      echo "kill $k after ${delay} ms: $file is not whole ($(stat -c %s "$file") bytes)"
    fi
  done
  small "$where" >/dev/null 2>"$work/small.err" || echo "kill $k: the next run failed: $(cat "$work/small.err")"
  left=$( (others "$out"  job.prn job.png job.dm
           others "$work/store" spooler.db spooler.db-wal spooler.db-shm "Plate Printer.prn"
           others "$work/tmp") | tr '\n' ' ')
  if [ -n "$left" ]; then
    leftover=$((leftover + 1))
    echo "kill $k after ${delay} ms: left after the next run: $left"
    # Cleared, so the next kill is judged on its own.
    others "$out" job.prn job.png job.dm | while IFS= read -r f; do rm -rf -- "${out:?}/$f"; done
    others "$work/store" spooler.db spooler.db-wal spooler.db-shm "Plate Printer.prn" |
      while IFS= read -r f; do rm -rf -- "$work/store/$f"; done
    rm -rf "${work:?}"/tmp/* "$work"/tmp/.??* 2>/dev/null
  fi
done
echo "$killed kills in $k runs ($finished runs had finished first): $partial partial files under a final name, $leftover runs left temporaries behind after the next run"
[ $partial -eq 0 ] && [ $leftover -eq 0 ] && [ $killed -eq "$kills" ]

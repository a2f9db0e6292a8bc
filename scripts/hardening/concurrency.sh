#!/usr/bin/env bash
# Many kelvra processes at once on one store:
#   32 concurrent `kelvra print` to the printer's port (one file),
#   32 concurrent `kelvra print -o` to 32 distinct files,
#   16 concurrent `kelvra forms add` and `forms remove` (8 new plates added, 8 old ones removed),
#   80 concurrent `kelvra forms add` of new plates.
# Every job is first printed alone to a reference file. What must hold: every process exits 0;
# every job file is its reference, byte for byte (and decodes); the port holds one whole job of
# the 32; the forms list holds each added plate once and none of the removed ones; no temporary
# file is left in the store's folder, the output folder or TMPDIR.
#
#   scripts/hardening/concurrency.sh [ROUNDS]      (KELVRA_BIN: the kelvra to run)
set -uo pipefail
source "$(dirname "$0")/common.sh"
rounds=${1:-1}
out="$work/out"
mkdir -p "$out"
port="$work/store/Plate Printer.prn"
limit=300  # seconds any one process may take

job() {  # job $1, with the further options given
  local i=$1
  shift
  timeout "$limit" "$kelvra" print --text "job $i of the concurrency test" \
    --text "$(printf 'line %03d' "$i")" --color -q "$@"
}

wait_all() {  # waits for every process in pids; ok: how many exited 0
  ok=0
  local pid
  for pid in "${pids[@]}"; do wait "$pid" && ok=$((ok + 1)); done
}

failed() {  # counts a failed check and shows the commonest errors of the files given
  failures=$((failures + 1))
  cat "$@" | sort | uniq -c | sort -rn | head -5
}

"$kelvra" forms list >/dev/null || { echo "cannot make the store"; exit 1; }
for i in $(seq 1 32); do
  job "$i" -o "$out/ref-$i.prn" >/dev/null || { echo "reference $i failed"; exit 1; }
done
for i in $(seq 1 8); do
  "$kelvra" forms add "Old$i" --width 30 --length 100 >/dev/null || { echo "cannot add Old$i"; exit 1; }
done

failures=0
for round in $(seq 1 "$rounds"); do
  # -- 32 to the port --------------------------------------------------------------------------
  rm -f "$port"
  pids=()
  for i in $(seq 1 32); do
    job "$i" >"$work/port-$i.out" 2>"$work/port-$i.err" &
    pids+=($!)
  done
  wait_all
  whole="none"
  for i in $(seq 1 32); do cmp -s "$port" "$out/ref-$i.prn" && whole="job $i"; done
  echo "round $round, port: $ok of 32 succeeded; the port holds: $whole"
  if [ $ok -ne 32 ] || [ "$whole" = none ]; then
    failed "$work"/port-*.err
  fi

  # -- 32 to distinct files --------------------------------------------------------------------
  pids=()
  for i in $(seq 1 32); do
    rm -f "$out/job-$i.prn"
    job "$i" -o "$out/job-$i.prn" >/dev/null 2>"$work/file-$i.err" &
    pids+=($!)
  done
  ok=0
  same=0
  decoded=0
  for i in $(seq 1 32); do
    wait "${pids[$((i - 1))]}" && ok=$((ok + 1))
    cmp -s "$out/job-$i.prn" "$out/ref-$i.prn" && same=$((same + 1))
    "$kelvra" decode "$out/job-$i.prn" >/dev/null 2>&1 && decoded=$((decoded + 1))
  done
  echo "round $round, files: $ok of 32 succeeded, $decoded decode, $same are their reference"
  if [ $ok -ne 32 ] || [ $same -ne 32 ]; then
    failed "$work"/file-*.err
  fi

  # -- 16 forms: 8 added, 8 removed ------------------------------------------------------------
  pids=()
  for i in $(seq 1 8); do
    timeout "$limit" "$kelvra" forms add "New$round-$i" --width 40 --length 120 >/dev/null \
      2>"$work/add-$i.err" &
    pids+=($!)
    timeout "$limit" "$kelvra" forms remove "Old$i(30mmX100mm)" >/dev/null 2>"$work/remove-$i.err" &
    pids+=($!)
  done
  wait_all
  list=$("$kelvra" forms list)
  added=0
  removed=0
  for i in $(seq 1 8); do
    [ "$(grep -c "New$round-$i(40mmX120mm)" <<<"$list")" -eq 1 ] && added=$((added + 1))
    grep -q "Old$i(30mmX100mm)" <<<"$list" || removed=$((removed + 1))
  done
  echo "round $round, forms: $ok of 16 succeeded; $added of 8 added plates listed once, $removed of 8 removed plates gone"
  if [ $ok -ne 16 ] || [ $added -ne 8 ] || [ $removed -ne 8 ]; then
    failed "$work"/add-*.err "$work"/remove-*.err
  fi

  # -- 80 forms added at once ------------------------------------------------------------------
  pids=()
  for i in $(seq 1 80); do
    timeout "$limit" "$kelvra" forms add "Many$round-$i" --width 50 --length 200 >/dev/null \
      2>"$work/many-$i.err" &
    pids+=($!)
  done
  wait_all
  list=$("$kelvra" forms list)
  listed=0
  for i in $(seq 1 80); do
    [ "$(grep -c "Many$round-$i(50mmX200mm)" <<<"$list")" -eq 1 ] && listed=$((listed + 1))
  done
  echo "round $round, 80 forms added at once: $ok of 80 succeeded; $listed of 80 listed once"
  if [ $ok -ne 80 ] || [ $listed -ne 80 ]; then
    failed "$work"/many-*.err
  fi
  # The removed plates come back for the next round.
  for i in $(seq 1 8); do
    grep -q "Old$i(30mmX100mm)" <<<"$list" || "$kelvra" forms add "Old$i" --width 30 --length 100 >/dev/null
  done
done

jobs=()
for i in $(seq 1 32); do jobs+=("ref-$i.prn" "job-$i.prn"); done
left=$( (others "$work/store" spooler.db spooler.db-wal spooler.db-shm "Plate Printer.prn"
         others "$out" "${jobs[@]}"
         others "$work/tmp") | tr '\n' ' ')
echo "temporaries left: ${left:-none}"
[ -z "$left" ] || failures=$((failures + 1))
[ $failures -eq 0 ] && echo "all held" || echo "$failures checks failed"
exit $((failures > 0))

#!/usr/bin/env bash
# A store the caller may only read: made by this user (with a plate of its own), then its file
# made 0444 and its folder 0555, and used by a reader: user nobody when this runs as root (who
# may write anything), else this user. Twice: with nobody else using the store (the file alone),
# and while a writer holds it open with a plate only in its write-ahead log.
#
# What must hold: `printer list`, `forms list`, `caps` and `plates` work and show the store's
# plates; `forms add` and `printer add` fail with one line saying the store is read-only, naming
# it; the reader leaves no file in the store's folder.
#
#   scripts/hardening/readonly.sh      (KELVRA_BIN: the kelvra to run)
set -uo pipefail
source "$(dirname "$0")/common.sh"
store="$work/store"
chmod 0755 "$work"
"$kelvra" forms add Mine --width 30 --length 100 >/dev/null || { echo "cannot make the store"; exit 1; }

reader=()
[ "$(id -u)" -eq 0 ] && reader=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
as_reader() {
  "${reader[@]}" env KELVRA_STORE="$KELVRA_STORE" HOME=/nonexistent TMPDIR=/tmp "$kelvra" "$@"
}

failures=0
check() {  # check WHAT PLATE...: the reader's views (with these plates) and writes of the store
  local what=$1
  shift
  local before
  before=$(ls -A "$store")
  chmod 0444 "$KELVRA_STORE"
  chmod 0555 "$store"
  local cmd out rc
  for cmd in "printer list" "forms list" "caps" "plates"; do
    out=$(as_reader $cmd 2>&1)
    rc=$?
    local missing="" seen
    local wanted=("$@")
    [ "$cmd" = "printer list" ] && wanted=("Plate Printer")
    for seen in "${wanted[@]}"; do grep -qF "$seen" <<<"$out" || missing="$missing $seen"; done
    if [ $rc -ne 0 ] || [ -n "$missing" ]; then
      failures=$((failures + 1))
      echo "$what: $cmd failed (exit $rc${missing:+, without$missing}): $(head -1 <<<"$out")"
    else
      echo "$what: $cmd works"
    fi
  done
  for cmd in "forms add Other --width 30 --length 100" "printer add Other"; do
    out=$(as_reader $cmd 2>&1)
    rc=$?
    if [ $rc -eq 0 ] || [ "$(wc -l <<<"$out")" -ne 1 ] ||
       ! grep -q "spooler store $KELVRA_STORE is read-only" <<<"$out"; then
      failures=$((failures + 1))
      echo "$what: $cmd was not refused as a write to a read-only store: $out"
    else
      echo "$what: $cmd refused: $out"
    fi
  done
  [ "$(ls -A "$store")" = "$before" ] || { failures=$((failures + 1)); echo "$what: the reader left files"; }
  chmod 0755 "$store"
  chmod 0644 "$KELVRA_STORE"
}

# Nobody else has it open: the log folded into the file.
sqlite3 "$KELVRA_STORE" "PRAGMA wal_checkpoint(TRUNCATE);" >/dev/null
rm -f "$KELVRA_STORE-wal" "$KELVRA_STORE-shm"
check "file alone" "Mine(30mmX100mm)"

# A writer holds it open, with a plate only in its log.
fifo="$work/writer"
mkfifo "$fifo"
sqlite3 "$KELVRA_STORE" <"$fifo" >/dev/null &
writer=$!
exec 3>"$fifo"
echo "PRAGMA wal_autocheckpoint=0; INSERT INTO forms(name, name_key, flags, width, length,
  area_left, area_top, area_right, area_bottom)
  VALUES('Logged', 'LOGGED', 2, 40000, 90000, 0, 0, 40000, 90000); SELECT 1;" >&3
for _ in $(seq 1 50); do [ -s "$KELVRA_STORE-wal" ] && break; sleep 0.1; done
check "writer open" "Mine(30mmX100mm)" "Logged"
exec 3>&-
wait "$writer"

[ $failures -eq 0 ] && echo "all held" || echo "$failures checks failed"
exit $((failures > 0))

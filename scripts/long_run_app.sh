#!/bin/bash
# A long run of the printer application: JOBS print jobs and as many Get-Printer-Attributes
# requests to a real kelvra-app on a loopback port, in a temporary folder of its own (file:
# device, its own control socket), watching the spooler store and its write-ahead log. Prints the
# largest log seen, the store and log at the end of the run and after the application stopped,
# and fails when the log ever went beyond LOG_LIMIT bytes (default 4 MB). Jobs are sent one after
# the other, each once the one before it has ended.
#
#   scripts/long_run_app.sh [BUILD_DIR] [JOBS]      (default build/test-plain, 1000)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test-plain}
jobs=${2:-1000}
log_limit=${LOG_LIMIT:-$((4 * 1024 * 1024))}
app=$build/bin/kelvra-app
[ -x "$app" ] || { echo "long_run_app: no $app (build first)" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-long-run-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
store=$dir/state/spooler.db
uri=ipp://127.0.0.1:$port/ipp/print/Plate_Printer

# A 40 x 150 mm picture with one black block.
python3 - "$dir/block.png" <<'PY'
import struct, sys, zlib
w, h = 472, 1771
rows = b"".join(b"\0" + (b"\0\0\0" * 60 + b"\xff\xff\xff" * (w - 60) if y < 60 else b"\xff" * (3 * w)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
cat > "$dir/print.test" <<'T'
{
	OPERATION Print-Job
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR name requesting-user-name long-run
	ATTR mimeMediaType document-format image/png
	GROUP job-attributes-tag
	ATTR keyword media om_plate-40mmx150mm_40x150mm
	FILE $filename
	STATUS successful-ok
}
{
	OPERATION Get-Printer-Attributes
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword requested-attributes printer-state,printer-state-reasons,media-ready,media-col-ready,marker-levels,media-supported
	STATUS successful-ok
}
T
cat > "$dir/active.test" <<'T'
{
	OPERATION Get-Jobs
	GROUP operation-attributes-tag
	ATTR charset attributes-charset utf-8
	ATTR naturalLanguage attributes-natural-language en
	ATTR uri printer-uri $uri
	ATTR keyword which-jobs not-completed
	STATUS successful-ok
	EXPECT job-id OF-TYPE integer WITH-VALUE >0
}
T

size() { stat -c %s "$1" 2>/dev/null || echo 0; }

KELVRA_APP_STATE=$dir/state KELVRA_APP_PRINTER_URI=file://$dir/out.prn SNAP_COMMON=$dir \
  "$app" server -o server-port="$port" -o log-level=warn >"$dir/app.out" 2>&1 &
pid=$!
for _ in $(seq 200); do
  ipptool -q -T 2 "$uri" get-printer-attributes.test 2>/dev/null && break
  sleep 0.1
done

largest=0
start=$(date +%s)
for i in $(seq "$jobs"); do
  ipptool -q -T 10 -f "$dir/block.png" "$uri" "$dir/print.test" >"$dir/last.out" 2>&1 ||
    { echo "long_run_app: job $i was refused:" >&2; ipptool -t -T 10 -f "$dir/block.png" "$uri" "$dir/print.test" | tail -5 >&2; exit 1; }
  # One job at a time: PAPPL 1.3 may start a job beside one that is printing on the same device.
  for _ in $(seq 600); do
    ipptool -q -T 5 "$uri" "$dir/active.test" 2>/dev/null || break
    sleep 0.05
  done
  if (( i % 25 == 0 )); then
    wal=$(size "$store-wal")
    (( wal > largest )) && largest=$wal
  fi
done
for _ in $(seq 1200); do
  ipptool -q -T 5 "$uri" "$dir/active.test" 2>/dev/null || break
  sleep 0.1
done
wal=$(size "$store-wal")
(( wal > largest )) && largest=$wal
echo "jobs and Get-Printer-Attributes: $jobs each in $(( $(date +%s) - start )) s"
echo "largest log seen:            $largest bytes (limit $log_limit)"
echo "at the end: store $(size "$store") bytes, log $wal bytes"
kill "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
pid=
echo "after stopping: store $(size "$store") bytes, log $(size "$store-wal") bytes"
(( largest <= log_limit ))

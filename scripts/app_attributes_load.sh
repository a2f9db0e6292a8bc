#!/bin/bash
# Get-Printer-Attributes from many clients at once, and many jobs, against a real kelvra-app on a
# loopback port in a temporary folder of its own (file: device, its own control socket).
#
# First the conformance test (kelvra_app_test's PassesCupsIppConformanceTests: ipptool's
# ipp-1.1.test, ipp-2.0.test and ipp-everywhere.test with nothing tolerated) on a fresh server and
# again after REQUESTS Get-Printer-Attributes from CLIENTS clients at once. Then RUNS times, each on
# a fresh server: the size of the first answer to Get-Printer-Attributes for "all" and the
# server's resident memory (VmRSS); REQUESTS such requests from CLIENTS clients at once, every one
# of which must be answered successful-ok; the memory again; JOBS Print-Jobs of a small PNG from
# 4 clients, waited for until none is left to print; the memory and the last answer's size. Prints
# each run and the medians; fails when a request went unanswered, a job was refused, the answer's
# size changed or the server died.
#
#   scripts/app_attributes_load.sh [BUILD_DIR] [REQUESTS] [CLIENTS] [JOBS] [RUNS]
#                                  (default build/test-plain 10000 16 1000 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/test-plain}
requests=${2:-10000}
clients=${3:-16}
jobs=${4:-1000}
runs=${5:-3}
app=$build/bin/kelvra-app
test_bin=$build/bin/kelvra_app_test
[ -x "$app" ] || { echo "app_attributes_load: no $app (build first)" >&2; exit 2; }

echo "== ipptool's three files, fresh and after $requests Get-Printer-Attributes from $clients clients"
if [ -x "$test_bin" ]; then
  KELVRA_TEST_ATTRIBUTE_CLIENTS=$clients KELVRA_TEST_ATTRIBUTE_REQUESTS=$requests \
    "$test_bin" --gtest_filter='AppTest.PassesCupsIppConformanceTests' | tail -3
else
  echo "app_attributes_load: no $test_bin (configure with -DKELVRA_TESTS=ON)" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-attributes-XXXXXX")
pid=
stop() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  pid=
}
trap 'stop; rm -rf "$dir"' EXIT

# The client side: IPP requests written and read by hand over keep-alive HTTP connections.
cat >"$dir/load.py" <<'PY'
import http.client, struct, sys, threading, zlib

port, what, count, clients = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
path = "/ipp/print/Plate_Printer"
uri = "ipp://127.0.0.1:%d%s" % (port, path)

def attr(tag, name, value):
    value = value if isinstance(value, bytes) else value.encode()
    return struct.pack(">BH", tag, len(name)) + name.encode() + struct.pack(">H", len(value)) + value

def request(op, rid, more=b""):
    return (struct.pack(">BBHI", 2, 0, op, rid) + b"\x01" + attr(0x47, "attributes-charset", "utf-8")
            + attr(0x48, "attributes-natural-language", "en") + attr(0x45, "printer-uri", uri)
            + attr(0x42, "requesting-user-name", "load") + more)

def png():
    w, h = 236, 944
    rows = b"".join(b"\0" + (b"\0\0\0" * 40 + b"\xff\xff\xff" * (w - 40) if y < 40 else b"\xff" * (3 * w)) for y in range(h))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def send(conn, body):
    conn.request("POST", path, body, {"Content-Type": "application/ipp"})
    answer = conn.getresponse()
    data = answer.read()
    status = struct.unpack(">H", data[2:4])[0] if answer.status == 200 and len(data) >= 8 else -1
    return status, data

failures, sizes, lock = [], [], threading.Lock()

def client(n, make):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for i in range(n):
        try:
            status, data = send(conn, make(i + 1))
        except Exception as e:  # a refused or cut connection counts as an unanswered request
            status, data = -1, b""
            conn.close()
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        with lock:
            if status not in (0, 1, 2):
                failures.append(status)
            sizes.append(len(data))

if what == "size":
    status, data = send(http.client.HTTPConnection("127.0.0.1", port, timeout=60),
                        request(0x000B, 1, attr(0x44, "requested-attributes", "all") + b"\x03"))
    print(len(data) if status == 0 else 0)
    sys.exit(0)
if what == "active":
    status, data = send(http.client.HTTPConnection("127.0.0.1", port, timeout=60),
                        request(0x000A, 1, attr(0x44, "which-jobs", "not-completed")
                                + attr(0x44, "requested-attributes", "job-id") + b"\x03"))
    print(data.count(b"job-id") if status == 0 else -1)
    sys.exit(0)
if what == "attributes":
    make = lambda i: request(0x000B, i, attr(0x44, "requested-attributes", "all") + b"\x03")
else:
    document = png()
    make = lambda i: request(0x0002, i, attr(0x49, "document-format", "image/png") + b"\x03" + document)
share = [count // clients + (1 if k < count % clients else 0) for k in range(clients)]
threads = [threading.Thread(target=client, args=(n, make)) for n in share]
for t in threads: t.start()
for t in threads: t.join()
if failures:
    print("%d of %d requests failed (statuses %s)" % (len(failures), count, sorted(set(failures))), file=sys.stderr)
    sys.exit(1)
print("%d answered" % len(sizes))
PY

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
: >"$dir/figures"
for run in $(seq "$runs"); do
  rm -rf "$dir/state" "$dir/out.prn"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  KELVRA_APP_STATE=$dir/state KELVRA_APP_PRINTER_URI=file://$dir/out.prn SNAP_COMMON=$dir \
    "$app" server -o server-port="$port" -o log-level=warn >"$dir/app.out" 2>&1 &
  pid=$!
  first=0
  for _ in $(seq 200); do
    first=$(python3 "$dir/load.py" "$port" size 0 0 2>/dev/null || echo 0)
    [ "$first" -gt 0 ] && break
    sleep 0.1
  done
  [ "$first" -gt 0 ] || { echo "app_attributes_load: the server did not answer" >&2; tail "$dir/app.out" >&2; exit 1; }
  before=$(rss "$pid")
  start=$(date +%s.%N)
  python3 "$dir/load.py" "$port" attributes "$requests" "$clients" >/dev/null
  took=$(echo "$(date +%s.%N) - $start" | bc)
  kill -0 "$pid" 2>/dev/null || { echo "app_attributes_load: the server died" >&2; tail "$dir/app.out" >&2; exit 1; }
  after_requests=$(rss "$pid")
  python3 "$dir/load.py" "$port" jobs "$jobs" 4 >/dev/null
  for _ in $(seq 3000); do
    [ "$(python3 "$dir/load.py" "$port" active 0 0)" = 0 ] && break
    sleep 0.2
  done
  kill -0 "$pid" 2>/dev/null || { echo "app_attributes_load: the server died" >&2; tail "$dir/app.out" >&2; exit 1; }
  after_jobs=$(rss "$pid")
  last=$(python3 "$dir/load.py" "$port" size 0 0)
  stop
  printf 'run %d: answer %d -> %d bytes; resident %d kB, after %d requests (%.1f s) %d kB, after %d jobs %d kB\n' \
    "$run" "$first" "$last" "$before" "$requests" "$took" "$after_requests" "$jobs" "$after_jobs"
  echo "$first $last $before $after_requests $after_jobs" >>"$dir/figures"
  [ "$first" = "$last" ] || { echo "app_attributes_load: the answer's size changed" >&2; exit 1; }
done
printf 'medians of %d runs: answer %s -> %s bytes; resident %s kB before, %s kB after %d requests, %s kB after %d jobs\n' \
  "$runs" "$(cut -d' ' -f1 "$dir/figures" | median)" "$(cut -d' ' -f2 "$dir/figures" | median)" \
  "$(cut -d' ' -f3 "$dir/figures" | median)" "$(cut -d' ' -f4 "$dir/figures" | median)" "$requests" \
  "$(cut -d' ' -f5 "$dir/figures" | median)" "$jobs"

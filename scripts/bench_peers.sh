#!/usr/bin/env bash
# Kelvra beside its peers, measured side by side in one run on this machine, as one table of
# ratios (ours over the peer's; below 1 is faster or smaller):
#
#   the filter   rastertokelvra against CUPS's rastertolabel (DYMO) and printer-driver-ptouch's
#                rastertoptch (PT-P700), each given the same 472 x 1772 label page as it takes it
#                (colour for ours, one bit for theirs): the time of a one-page job (start-up
#                included), the time a page adds (from 1 and 100 pages) and the peak memory of a
#                100-page job;
#   the app      kelvra-app against LPrint (both PAPPL 1.3.1), the same PNG label sent with ipptool
#                to a socket device that swallows it: one job's time, jobs a second one after the
#                other and from 8 clients at once, and CPU time a job.
#
#   scripts/bench_peers.sh [--runs N] [--jobs N] [--no-app] [--no-filter]
#
# Installs lprint and printer-driver-ptouch with apt-get when they are missing, builds this tree in
# Release (build/bench-peers) and runs the printer applications in a private network namespace
# (unshare -n) where that is allowed, since LPrint binds every address whatever it is told;
# without one, both listen on loopback ports of the machine. LPrint runs as nobody with a home of
# its own in a temporary folder, so it never touches the machine's print system or state. Times
# are medians of the runs (default 7); machines are noisy, so compare the ratios, not one figure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7
appJobs=40
doApp=1
doFilter=1
inside=0
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --jobs) appJobs=$2; shift 2 ;;
    --no-app) doApp=0; shift ;;
    --no-filter) doFilter=0; shift ;;
    --inside-namespace) inside=1; shift ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench_peers.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

build=$root/build/bench-peers
bin=$build/bin

# The app comparison again, inside the private network namespace (see the end of this file).
if ((inside)); then
  ip link set lo up
  work=$BENCH_PEERS_WORK
else
  need=()
  command -v lprint >/dev/null || need+=(lprint)
  [[ -x /usr/lib/cups/filter/rastertoptch ]] || need+=(printer-driver-ptouch)
  [[ -x /usr/lib/cups/filter/rastertolabel ]] || need+=(cups-filters)
  command -v ipptool >/dev/null || need+=(cups-ipp-utils)
  [[ -x /usr/bin/time ]] || need+=(time)
  if ((${#need[@]})); then
    echo "installing ${need[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}" >/dev/null
  fi
  jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVRA_TESTS=OFF \
    -DKELVRA_BENCH=ON >/dev/null
  cmake --build "$build" -j"$jobs" --target rastertokelvra kelvra-app kelvrarender kelvraprops \
    kelvra_bench_make_peer_rasters >/dev/null
  work=$(mktemp -d)
  chmod 0755 "$work"
  trap 'rm -rf "$work"' EXIT
fi

median() { sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "-"), a / b}'; }
now_ms() { date +%s%N | awk '{printf "%.3f", $1 / 1e6}'; }
row() { printf '%-34s %12s %12s %12s %10s\n' "$@"; }

# ---- The filters -----------------------------------------------------------------------------

filterTable() {
  local ppds=$work/ppd
  mkdir -p "$ppds" "$work/tmp"
  /usr/lib/cups/daemon/cups-driverd cat drv:///sample.drv/dymo.ppd >"$ppds/dymo.ppd" 2>/dev/null
  /usr/lib/cups/driver/ptouch cat "ptouch:0/ppd/ptouch-driver/Brother-PT-P700-ptouch-pt.ppd" \
    >"$ppds/ptouch.ppd" 2>/dev/null
  for n in 1 100; do
    "$bin/kelvra_bench_make_peer_rasters" rgb "$n" "$work/rgb$n.ras"
    "$bin/kelvra_bench_make_peer_rasters" mono "$n" "$work/mono$n.ras"
  done
  # run NAME PAGES: one job through one filter; prints its wall time (ms) and peak memory (kB).
  run() {
    local start end
    start=$(now_ms)
    case $1 in
      kelvra) TMPDIR=$work/tmp /usr/bin/time -f %M -o "$work/rss" \
                "$bin/rastertokelvra" 1 bench bench 1 "" "$work/rgb$2.ras" >/dev/null 2>&1 ;;
      rastertolabel) PPD=$ppds/dymo.ppd /usr/bin/time -f %M -o "$work/rss" \
                /usr/lib/cups/filter/rastertolabel 1 bench bench 1 "" "$work/mono$2.ras" \
                >/dev/null 2>&1 ;;
      rastertoptch) PPD=$ppds/ptouch.ppd /usr/bin/time -f %M -o "$work/rss" \
                /usr/lib/cups/filter/rastertoptch "" <"$work/mono$2.ras" >/dev/null 2>&1 ;;
    esac
    end=$(now_ms)
    echo "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}') $(cat "$work/rss")"
  }
  declare -A one perPage rss
  for name in kelvra rastertolabel rastertoptch; do
    run "$name" 1 >/dev/null  # the first run warms the caches (and makes our store's folder)
    local t1=() t100=() m100=()
    for ((i = 0; i < runs; i++)); do
      read -r t m < <(run "$name" 1)
      t1+=("$t")
      read -r t m < <(run "$name" 100)
      t100+=("$t")
      m100+=("$m")
    done
    one[$name]=$(printf '%s\n' "${t1[@]}" | median)
    local hundred
    hundred=$(printf '%s\n' "${t100[@]}" | median)
    perPage[$name]=$(awk -v a="${one[$name]}" -v b="$hundred" 'BEGIN {printf "%.3f", (b - a) / 99}')
    rss[$name]=$(printf '%s\n' "${m100[@]}" | median)
  done
  echo
  echo "The filter: one job of 1 page, the time each page adds, peak memory of 100 pages"
  echo "(medians of $runs runs)"
  row "" "1 page ms" "ms a page" "100 pages MB" ""
  for name in kelvra rastertolabel rastertoptch; do
    row "$name" "$(printf %.1f "${one[$name]}")" "${perPage[$name]}" \
      "$(awk -v k="${rss[$name]}" 'BEGIN {printf "%.1f", k / 1024}')" ""
  done
  for peer in rastertolabel rastertoptch; do
    row "ratio kelvra / $peer" "$(ratio "${one[kelvra]}" "${one[$peer]}")" \
      "$(ratio "${perPage[kelvra]}" "${perPage[$peer]}")" \
      "$(ratio "${rss[kelvra]}" "${rss[$peer]}")" ""
  done
}

if ((!inside)) && ((doFilter)); then
  filterTable
fi

# ---- The printer applications ----------------------------------------------------------------

appTable() {
  local label=$work/label.png
  "$bin/kelvra_bench_make_peer_rasters" png 1 "$label"
  # A device that swallows what it is sent: one listener per application.
  python3 - "$work" <<'EOF' &
import socket, sys, threading
def drain(c):
    while c.recv(65536):
        pass
    c.close()
def serve(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(64)
    while True:
        c, _ = s.accept()
        threading.Thread(target=drain, args=(c,), daemon=True).start()
for p in (19101, 19102):
    threading.Thread(target=serve, args=(p,), daemon=True).start()
threading.Event().wait()
EOF
  sink=$!
  local kport=18631 lport=18632
  mkdir -p "$work/kelvra-app" "$work/lprint-home"
  chown nobody "$work/lprint-home"
  KELVRA_APP_STATE=$work/kelvra-app KELVRA_APP_PRINTER_URI=socket://127.0.0.1:19101 \
    "$bin/kelvra-app" server -o server-port=$kport -o log-level=error \
    >"$work/kelvra-app.out" 2>&1 &
  kpid=$!
  runuser -u nobody -- env HOME="$work/lprint-home" XDG_CONFIG_HOME="$work/lprint-home" \
    TMPDIR="$work/lprint-home" lprint server -o server-port=$lport -o log-level=error \
    >"$work/lprint.out" 2>&1 &
  lpid=$!
  # Whatever ends this run (a job that fails ends the script), the servers and the sink end too.
  trap 'kill "$kpid" "$lpid" "$sink" 2>/dev/null || true' EXIT
  local kuri=ipp://127.0.0.1:$kport/ipp/print/Plate_Printer
  local luri=ipp://127.0.0.1:$lport/ipp/print/bench
  up() { ipptool -q -T 2 "$1" get-printer-attributes.test >/dev/null 2>&1; }
  for ((i = 0; i < 100; i++)); do
    up "$kuri" && up "ipp://127.0.0.1:$lport/ipp/system" 2>/dev/null && break
    ipptool -q -T 2 "ipp://127.0.0.1:$lport/ipp/system" get-system-attributes.test \
      >/dev/null 2>&1 && break
    sleep 0.2
  done
  runuser -u nobody -- env HOME="$work/lprint-home" XDG_CONFIG_HOME="$work/lprint-home" \
    TMPDIR="$work/lprint-home" lprint add -d bench -v socket://127.0.0.1:19102 -m dymo_lm-400 \
    >>"$work/lprint.out" 2>&1 || true
  for ((i = 0; i < 50; i++)); do up "$luri" && break; sleep 0.2; done
  if ! up "$kuri" || ! up "$luri"; then
    echo "the printer applications did not come up:" >&2
    tail -5 "$work/kelvra-app.out" "$work/lprint.out" >&2
    kill "$kpid" "$lpid" "$sink" 2>/dev/null || true
    return 1
  fi
  # job URI: one Print-Job of the label, then Get-Job-Attributes every 2 ms until the job has
  # ended, which must be as completed. (ipptool 2.4.2 stops at a DELAY of two values, "0,0.002",
  # with an error but exit status 0, after the Print-Job: the jobs were counted as sent, not done.)
  cat >"$work/job.test" <<'EOF'
{
  NAME "Print the label"
  OPERATION Print-Job
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR name requesting-user-name bench
  ATTR mimeMediaType document-format image/png
  FILE $filename
  STATUS successful-ok
  EXPECT job-id OF-TYPE integer
}
{
  NAME "Wait until it has ended"
  DELAY 0.002
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name bench
  STATUS successful-ok
  EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 10000
}
{
  NAME "Completed"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job-id
  ATTR name requesting-user-name bench
  STATUS successful-ok
  EXPECT job-state WITH-VALUE 9
}
EOF
  job() {
    ipptool -T 30 -f "$label" "$1" "$work/job.test" >"$work/job.$BASHPID.log" 2>&1 ||
      {
        echo "a job to $1 did not complete:" >&2
        grep -v PASS "$work/job.$BASHPID.log" | tail -4 >&2
        return 1
      }
  }
  cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system ticks
  declare -A oneJob seq par cpuJob
  local ticks
  ticks=$(getconf CLK_TCK)
  # LPrint itself, under runuser.
  local lprintPid
  lprintPid=$(ps -o pid= --ppid "$lpid" | head -1 | tr -d ' ')
  for name in kelvra-app lprint; do
    local uri=$kuri pid=$kpid
    [[ $name == lprint ]] && uri=$luri && pid=$lprintPid
    job "$uri"
    local times=()
    for ((i = 0; i < runs; i++)); do
      local s e
      s=$(now_ms); job "$uri"; e=$(now_ms)
      times+=("$(awk -v a="$s" -v b="$e" 'BEGIN {print b - a}')")
    done
    oneJob[$name]=$(printf '%s\n' "${times[@]}" | median)
    local c0 c1 s e
    c0=$(cpu "$pid")
    s=$(now_ms)
    for ((i = 0; i < appJobs; i++)); do job "$uri"; done
    e=$(now_ms)
    c1=$(cpu "$pid")
    seq[$name]=$(awk -v n="$appJobs" -v a="$s" -v b="$e" 'BEGIN {printf "%.1f", n * 1000 / (b - a)}')
    cpuJob[$name]=$(awk -v n="$appJobs" -v a="$c0" -v b="$c1" -v t="$ticks" \
      'BEGIN {printf "%.1f", (b - a) * 1000 / t / n}')
    s=$(now_ms)
    local clients=()
    for ((c = 0; c < 8; c++)); do
      (for ((i = 0; i < appJobs / 8; i++)); do job "$uri"; done) &
      clients+=($!)
    done
    wait "${clients[@]}"
    e=$(now_ms)
    par[$name]=$(awk -v n="$(( appJobs / 8 * 8 ))" -v a="$s" -v b="$e" \
      'BEGIN {printf "%.1f", n * 1000 / (b - a)}')
  done
  kill "$kpid" "$lpid" "$sink" 2>/dev/null || true
  wait "$kpid" "$lpid" "$sink" 2>/dev/null || true
  echo
  echo "The printer application: one PNG label job, jobs a second in sequence and from 8 clients,"
  echo "CPU a job (one job: median of $runs; the rest over $appJobs jobs)"
  row "" "one job ms" "jobs/s" "jobs/s x8" "CPU ms"
  for name in kelvra-app lprint; do
    row "$name" "${oneJob[$name]}" "${seq[$name]}" "${par[$name]}" "${cpuJob[$name]}"
  done
  row "ratio kelvra-app / lprint" "$(ratio "${oneJob[kelvra-app]}" "${oneJob[lprint]}")" \
    "$(ratio "${seq[kelvra-app]}" "${seq[lprint]}")" \
    "$(ratio "${par[kelvra-app]}" "${par[lprint]}")" \
    "$(ratio "${cpuJob[kelvra-app]}" "${cpuJob[lprint]}")"
  echo "(jobs/s: above 1 is faster)"
}

if ((inside)); then
  appTable
elif ((doApp)); then
  if unshare -n true 2>/dev/null; then
    BENCH_PEERS_WORK=$work unshare -n -- "$0" --inside-namespace --runs "$runs" --jobs "$appJobs"
  else
    echo "(no private network namespace here: the applications listen on loopback ports)"
    appTable
  fi
fi

#!/usr/bin/env bash
# The printer application's DNS-SD advertisement, seen by avahi-browse:
#
#   dnssd_test.sh KELVRA_APP
#
# runs a private avahi-daemon on its own dbus-daemon (a system bus of our own configuration) and
# kelvra-app with two printers, and reads back with avahi-browse that each printer is advertised
# as _ipp._tcp on the application's port with its resource path, and under the IPP Everywhere
# sub-type _print._sub._ipp._tcp.
#
# Nothing of the machine is touched: the whole test runs in namespaces of its own (unshare): a
# host name of its own, a network namespace whose only interface is its own loopback (multicast switched on there, so
# mDNS stays inside it), a mount namespace with a /run of its own (the bus's socket and
# avahi-daemon's pid file and socket live there), and a process namespace that ends every
# process it started when the test ends, however it ends. Exit 77 (skipped) with the reason
# where this cannot run (not root, a tool missing, namespaces refused).
set -euo pipefail
app=$1
skip() {
  echo "SKIPPED: $*"
  exit 77
}

if [ -z "${KELVRA_DNSSD_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root for its own namespaces"
  for tool in unshare ip dbus-daemon avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  unshare --net --mount --pid --uts --fork true 2>/dev/null ||
    skip "unshare cannot make namespaces here"
  KELVRA_DNSSD_INSIDE=1 exec unshare --net --mount --pid --uts --fork --kill-child \
    --propagation private bash "$0" "$@"
fi

# ---- inside the namespaces ----
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-dnssd-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in avahi.log app.out state/kelvra-app.log; do
    [ -f "$work/$f" ] && { echo "--- $f" >&2; tail -20 "$work/$f" >&2; }
  done
  exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

ip link set lo up
ip link set lo multicast on
hostname kelvra-dnssd-test  # the mDNS host name, whatever the machine is called
mount -t tmpfs -o mode=0755 kelvra-run /run
mkdir -p /run/dbus /run/avahi-daemon

cat >"$work/bus.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
cat >"$work/avahi.conf" <<'EOF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
EOF

dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
wait_for 50 test -S /run/dbus/system_bus_socket || fail "dbus-daemon did not start"
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$work/avahi.log" 2>&1 &
wait_for 100 grep -q "Server startup complete" "$work/avahi.log" || fail "avahi-daemon did not start"

# The application: Plate_Printer of printer-uri and Front of a printer line, on a port of this
# namespace's own loopback.
port=8631
printf 'printer = Front file://%s/front.prn\n' "$work" >"$work/kelvra-app.conf"
KELVRA_APP_CONFIG="$work/kelvra-app.conf" KELVRA_APP_STATE="$work/state" \
  KELVRA_APP_PRINTER_URI="file://$work/out.prn" \
  "$app" server -o server-port=$port -o log-level=debug >"$work/app.out" 2>&1 &

# Both printers under _ipp._tcp, resolved: interface lo, the host and its loopback address, the
# port, the resource path.
browse() { timeout 10 avahi-browse --resolve --terminate --parsable --no-db-lookup "$1"; }
advertised() {
  local out
  out=$(browse _ipp._tcp) || return 1
  for p in Plate_Printer Front; do
    grep -q "^=;lo;IPv4;$p;_ipp._tcp;local;kelvra-dnssd-test.local;127.0.0.1;$port;.*\"rp=ipp/print/$p\"" <<<"$out" || return 1
  done
}
wait_for 200 advertised || fail "the printers are not advertised as _ipp._tcp: $(browse _ipp._tcp)"
resolved=$(browse _ipp._tcp)
echo "$resolved"

# And under the IPP Everywhere sub-type (avahi-browse names a sub-type's services by their
# type); a sub-type nobody registers finds none, so the browse does look at sub-types.
subtype=$(timeout 10 avahi-browse --terminate --parsable --no-db-lookup _print._sub._ipp._tcp)
echo "$subtype"
for p in Plate_Printer Front; do
  grep -q "^+;lo;IPv4;$p;_ipp._tcp;local" <<<"$subtype" ||
    fail "$p is not advertised under _print._sub._ipp._tcp"
done
other=$(timeout 10 avahi-browse --terminate --parsable --no-db-lookup _fax._sub._ipp._tcp)
[ -z "$other" ] || fail "a sub-type nobody registered finds: $other"
# The TXT record says what an IPP Everywhere client looks for: PWG raster among the formats.
grep -q "\"pdl=[^\"]*image/pwg-raster" <<<"$resolved" || fail "no image/pwg-raster in pdl"
echo "PASSED"

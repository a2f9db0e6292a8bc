#!/usr/bin/env bash
# Installs what the build needs on a Debian machine, only where it is missing.
set -euo pipefail
pkgs=(g++ cmake ninja-build pkg-config libsqlite3-dev libpng-dev libfreetype-dev libfontconfig-dev
      libpixman-1-dev libcli11-dev nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
      fonts-dejavu-core clang-format
      libhwy-dev libjpeg62-turbo-dev libpoppler-cpp-dev librsvg2-dev libcairo2-dev
      cups cups-filters cups-ipp-utils libcups2-dev libpappl-dev chromium
      clang libclang-rt-14-dev
      python3 time valgrind sqlite3
      # text in every script: shaping, and a font with CJK for the fallback tests
      libharfbuzz-dev fonts-droid-fallback
      # the HTTP API's answers checked against its OpenAPI document
      python3-jsonschema
      # installing: man pages rendered, the unit verified, the Debian package built and checked
      man-db groff-base systemd dpkg-dev debhelper fakeroot lintian bash-completion
      # plates from data: codes through libzint, read back in tests by zbar and dmtx
      libzint-dev libxml2-dev zbar-tools dmtx-utils
      # the application's DNS-SD advertisement, tested on a private avahi-daemon and dbus-daemon
      # in namespaces of their own (tests/dnssd_test.sh)
      dbus-daemon avahi-daemon avahi-utils iproute2 util-linux
      # PAPPL built from Debian's source with our patch (scripts/pappl/build.sh)
      patch libavahi-client-dev libcupsimage2-dev libgnutls28-dev libjpeg-dev
      libpam0g-dev libusb-1.0-0-dev zlib1g-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# kelvra-app links PAPPL 1.3.1 with our patch (a static library under /opt/kelvra-pappl).
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo bash "$(dirname "$0")/pappl/build.sh"

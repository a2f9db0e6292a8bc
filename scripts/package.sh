#!/usr/bin/env bash
# Builds the Debian package of Kelvra, kelvra_<version>_<arch>.deb, with dpkg-buildpackage from
# the debian/ folder:
#
#   scripts/package.sh                        build/package/tree is built for the package (the
#                                             prefix /usr, dpkg-buildflags' hardened flags, no
#                                             tests), then packaged; the .deb goes to build/package
#   scripts/package.sh --from-build DIR [--out DIR]
#                                             an existing build tree packaged as it is
#
# dpkg-buildpackage runs in a staging folder of its own (it writes beside the source folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/package
build=""
while [ $# -gt 0 ]; do
  case $1 in
    --from-build) build=$(cd "$2" && pwd); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "usage: package.sh [--from-build DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "$build" ]; then
  bash "$root/scripts/setup.sh"
  build=$out/tree
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  # CMake reads no CPPFLAGS (where _FORTIFY_SOURCE is): it goes with the compilers' flags.
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
  bash "$root/scripts/build.sh" "$build" -DKELVRA_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_INSTALL_PREFIX=/usr
fi

stage=$(mktemp -d "$out/stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/kelvra"
cp -r "$root/debian" "$stage/kelvra/"
if ! (cd "$stage/kelvra" && KELVRA_BUILD_DIR=$build dpkg-buildpackage -b -uc -us \
        >"$stage/build.log" 2>&1); then
  cat "$stage/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed" >&2
  exit 1
fi
for f in "$stage"/*.deb "$stage"/*.ddeb; do
  [ -e "$f" ] || continue
  mv -f "$f" "$out/"
  echo "$out/$(basename "$f")"
done

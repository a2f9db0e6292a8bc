#!/usr/bin/env bash
# Builds PAPPL 1.3.1 from Debian's own source package with our patch applied
# (pappl-1.3.1-kelvra.patch: one thread per job and the device closed before the next job may
# start, queued jobs started at start-up and a printing job printed again after a crash, a held
# job's reasons, each printer-strings-languages-supported value once in the response and never
# added to the printer, device discovery without avahi-daemon, the control socket named by
# KELVRA_APP_SOCKET, no deadlock when a refused job is aborted, media-source "auto" once), as a
# static library under PREFIX (default /opt/kelvra-pappl), which kelvra-app links. Does nothing
# when PREFIX already holds the build of this very patch.
#
#   bash scripts/pappl/build.sh [PREFIX]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
prefix="${1:-/opt/kelvra-pappl}"
# pappl-1.3.1-kelvra.patch first, then the others of this folder in the order of their names
# (each says which it follows); the stamp is all of them, one after the other.
patches=("$here/pappl-1.3.1-kelvra.patch")
for p in "$here"/pappl-1.3.1-*.patch; do
  [ "$p" = "$here/pappl-1.3.1-kelvra.patch" ] || patches+=("$p")
done
stamp="$prefix/share/kelvra-pappl.patch"
if [ -f "$stamp" ] && cmp -s "$stamp" <(cat "${patches[@]}") &&
   [ -f "$prefix/lib/pkgconfig/pappl.pc" ]; then
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Debian's source package through apt, from lists of our own made from the machine's own package
# sources (each binary source turned into a source one): the machine's apt configuration is left
# as it is, and it need not list deb-src. A source that offers no source packages only warns; a
# missing pappl shows at `apt-get source` below.
mkdir -p "$work/apt/lists/partial" "$work/apt/sources.list.d"
sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$work/apt/sources.list" \
  2>/dev/null || : >"$work/apt/sources.list"
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$work/apt/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/apt/sources.list.d/${f##*/}"
done
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list"
          -o "Dir::Etc::SourceParts=$work/apt/sources.list.d"
          -o "Dir::State::Lists=$work/apt/lists" -o APT::Sandbox::User=root)
apt-get "${apt_opts[@]}" update -qq || echo "build.sh: some package sources could not be read" >&2
(cd "$work" && apt-get "${apt_opts[@]}" source -qq --download-only pappl=1.3.1-2 >/dev/null)
(cd "$work" && dpkg-source -x --no-check pappl_1.3.1-2.dsc src >/dev/null)
cd "$work/src"
for p in "${patches[@]}"; do patch -p1 -s <"$p"; done
# As Debian builds it (GnuTLS), but as a static library only.
./configure --prefix="$prefix" --disable-shared --with-tls=gnutls >"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; exit 1; }
make -C pappl -j"${KELVRA_PAPPL_JOBS:-4}" libpappl.a pappl.pc >>"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; exit 1; }
# A static library needs its libraries' packages too: they become plain requirements.
sed -i -e 's/^Requires: \(.*\)$/Requires: \1 @PRIVATE@/' pappl/pappl.pc
private="$(sed -n 's/^Requires.private: //p' pappl/pappl.pc)"
sed -i -e "s|@PRIVATE@|$private|" -e '/^Requires.private:/d' pappl/pappl.pc
# What `make install` would put in place of the library: the headers, the archive and pkg-config.
mkdir -p "$prefix/include/pappl" "$prefix/lib/pkgconfig" "$prefix/share"
cp pappl/*.h "$prefix/include/pappl/"
rm -f "$prefix"/include/pappl/*-private.h
cp pappl/libpappl.a "$prefix/lib/"
cp pappl/pappl.pc "$prefix/lib/pkgconfig/"
cat "${patches[@]}" >"$stamp"

#!/usr/bin/env bash
# What installing puts in place, checked from the outside:
#
#   install_test.sh BUILD_DIR VERSION tree      the build installed by `cmake --install` with the
#                                               prefix /usr into a temporary root
#   install_test.sh BUILD_DIR VERSION package   the build packaged by scripts/package.sh (nothing
#                                               compiled again), lintian's verdict, the package's
#                                               listing and fields, then unpacked into a root
#
# Then, in the root: the programs run from there (their libraries and modules found through RPATH
# alone), the manual pages rendered by man, the bash completion loaded by bash and the unit
# checked by systemd-analyze. Exit 77 (skipped) with the reason when a tool is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
version=$2
mode=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvra-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}

filter_dir=$(cups-config --serverbin)/filter
model_dir=$(cups-config --datadir)/model
unit_dir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /lib/systemd/system)
man=/usr/share/man
[ "$mode" = package ] && gz=.gz || gz=""

# Every file of the set, where a Debian system keeps it.
expected=(
  /usr/bin/kelvra /usr/bin/kelvra-app "$filter_dir/rastertokelvra"
  /usr/lib/kelvra/libkelvra_kernel.so /usr/lib/kelvra/libkelvra_spooler.so
  /usr/lib/kelvra/libkelvra_spoolss.so /usr/lib/kelvra/libkelvra_engine.so
  /usr/lib/kelvra/libkelvra_ui.so /usr/lib/kelvra/libkelvraprops.so
  /usr/lib/kelvra/libkelvrarender.so /usr/lib/kelvra/libkelvra_readers.so
  /usr/lib/kelvra/kelvra-reader
  "$model_dir/kelvra/kelvra-plate.ppd"
  $man/man1/kelvra.1$gz $man/man8/kelvra-app.8$gz $man/man8/rastertokelvra.8$gz
  /usr/share/bash-completion/completions/kelvra
  /usr/share/kelvra/label/label.txt /usr/share/kelvra/label/logo.png
  /etc/kelvra-app.conf "$unit_dir/kelvra-app.service"
)
[ "$mode" = package ] && expected+=(/usr/share/doc/kelvra/copyright /usr/share/doc/kelvra/changelog.gz
                                      /usr/share/lintian/overrides/kelvra)

if [ "$mode" = tree ]; then
  DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; exit 1; }
else
  for tool in dpkg-buildpackage dh lintian dpkg-deb fakeroot; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup.sh installs it)"
  done
  bash "$here/../scripts/package.sh" --from-build "$build" --out "$work/out" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; exit 1; }
  debs=("$work"/out/kelvra_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single kelvra_*.deb" >&2; exit 1; }
  deb=${debs[0]}
  # The package's own fields: its version is the project's, its dependencies Debian's packages.
  [ "$(dpkg-deb -f "$deb" Package)" = kelvra ] || fail "the package is not named kelvra"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "the package's version $(dpkg-deb -f "$deb" Version) is not the project's $version"
  depends=$(dpkg-deb -f "$deb" Depends)
  # (kelvra-app links PAPPL statically, patched: its libraries, as avahi's, are the dependency)
  for package in libc6 libcups2 libavahi-client3 libsqlite3-0 libpoppler-cpp0v5; do
    [[ ", $depends" == *", $package "* ]] || fail "Depends lacks $package: $depends"
  done
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles" 2>/dev/null || true
  grep -qx /etc/kelvra-app.conf "$work/conffiles" || fail "/etc/kelvra-app.conf is no conffile"
  # lintian: no error and no warning (the overrides are in debian/kelvra.lintian-overrides).
  lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || true
  if grep -qE '^[EW]: ' "$work/lintian"; then fail "lintian: $(grep -E '^[EW]: ' "$work/lintian")"; fi
  # dpkg-deb's listing holds the set and nothing else.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's/^\.//' | sort >"$work/listed"
  printf '%s\n' "${expected[@]}" | sort >"$work/expected"
  [ -z "$(comm -3 "$work/listed" "$work/expected")" ] ||
    fail "dpkg-deb -c differs from the set: $(comm -3 "$work/listed" "$work/expected")"
  dpkg-deb -x "$deb" "$root"
fi
for f in "${expected[@]}"; do
  [ -f "$root$f" ] || fail "not installed: $f"
done
(cd "$root" && find . -type f | sed 's/^\.//' | sort) >"$work/installed"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
extra=$(comm -23 "$work/installed" "$work/expected")
[ -z "$extra" ] || fail "installed beyond the set: $extra"

# The programs run from the temporary root, with nothing telling them where their libraries are.
unset LD_LIBRARY_PATH KELVRA_LIB_DIR
export KELVRA_STORE=$work/spooler.db
for program in "$root/usr/bin/kelvra" "$root/usr/bin/kelvra-app" "$root$filter_dir/rastertokelvra"; do
  out=$("$program" --version) || fail "$program --version failed"
  [ "$out" = "$(basename "$program") $version" ] || fail "$program --version says '$out'"
done
"$root/usr/bin/kelvra" plates >"$work/plates" || fail "kelvra plates failed"
grep -q 'Plate(40mmX150mm)' "$work/plates" || fail "kelvra plates lists no 40 x 150 mm plate"
# The sample label, as the main job prints it, from the installed assets.
label=$root/usr/share/kelvra/label
mapfile -t lines <"$label/label.txt"
"$root/usr/bin/kelvra" print "$label/logo.png" --plate 40x150 --landscape --color \
  --text "${lines[0]}" --size 40 --text-color blue --at 44,4 \
  --text "${lines[1]}" --size 20 --text "${lines[2]}" --size 12 \
  -o "$work/label.prn" >"$work/print.log" 2>&1 || { cat "$work/print.log" >&2; fail "print failed"; }
# Read back by the build's decoder: one page, in colour (more than one plane).
"$build/bin/kelvra" --json decode "$work/label.prn" >"$work/decoded.json" ||
  fail "the label's stream does not decode"
python3 - "$work/decoded.json" <<'EOF' || fail "the label did not print one page in colour"
import json, sys
job = json.load(open(sys.argv[1]))
pages = job["pages"]
assert len(pages) == 1, pages
assert len(pages[0]["planes"]) > 1, pages[0]
EOF

# The manual pages render without a warning, and kelvra(1) names every command --help lists.
for page in man1/kelvra.1$gz man8/kelvra-app.8$gz man8/rastertokelvra.8$gz; do
  if ! MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page" >"$work/page.txt" 2>"$work/man.err"; then
    fail "man -l $page failed"
  fi
  [ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
  [ "$(wc -l <"$work/page.txt")" -gt 20 ] || fail "man -l $page renders next to nothing"
  cp "$work/page.txt" "$work/$(basename "$page" .gz).txt"
done
commands=$("$build/bin/kelvra" --help | awk '/^Subcommands:/ {on = 1; next} on && !NF {exit} on {print $1}')
[ -n "$commands" ] || fail "kelvra --help lists no commands"
for c in $commands; do
  grep -q "kelvra $c" "$work/kelvra.1.txt" || fail "kelvra(1) does not describe kelvra $c"
done
for option in --device-uri --plate --dither; do
  grep -q -- "$option" "$work/kelvra.1.txt" || fail "kelvra(1) does not name $option"
done
grep -q "KelvraHalftone" "$work/rastertokelvra.8.txt" || fail "rastertokelvra(8) lacks KelvraHalftone"
grep -q "listen-hostname" "$work/kelvra-app.8.txt" || fail "kelvra-app(8) lacks listen-hostname"

# The completion: loaded, it completes commands and options at each level.
completion=$root/usr/share/bash-completion/completions/kelvra
bash -c "source '$completion' && complete -p kelvra" >"$work/complete" 2>&1 ||
  fail "the completion does not load: $(cat "$work/complete")"
grep -q -- "-F _kelvra kelvra" "$work/complete" || fail "complete -p kelvra: $(cat "$work/complete")"
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kelvra;
           printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$@"
}
[ "$(complete_words kelvra cups '')" = "install ppd remove " ] ||
  fail "kelvra cups <TAB> gives '$(complete_words kelvra cups '')'"
[ "$(complete_words kelvra cu)" = "cups " ] || fail "kelvra cu<TAB> gives '$(complete_words kelvra cu)'"
[[ " $(complete_words kelvra cups install --de) " == *" --device-uri "* ]] ||
  fail "kelvra cups install --de<TAB> gives '$(complete_words kelvra cups install --de)'"

# The unit, as systemd reads it: the program it starts is the staged one, its manual page found.
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/units"
  sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" "$root$unit_dir/kelvra-app.service" \
    >"$work/units/kelvra-app.service"
  if ! MANPATH=$root/usr/share/man systemd-analyze verify "$work/units/kelvra-app.service" \
    >"$work/verify" 2>&1; then
    fail "systemd-analyze verify: $(cat "$work/verify")"
  fi
  [ ! -s "$work/verify" ] || fail "systemd-analyze verify says: $(cat "$work/verify")"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the installed $mode is complete and runs"

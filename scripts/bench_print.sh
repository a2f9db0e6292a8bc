#!/usr/bin/env bash
# Whole-process cost of `kelvra print`: wall time and peak memory (medians of several runs, the
# peak as GNU time measures it) and the instructions callgrind counts (repeatable on a busy
# machine), for `kelvra --help`, the README's label, an 80 x 500 mm photo-like picture as PNG and
# as JPEG in colour, and a PDF label.
#
#   scripts/bench_print.sh [--runs N] [--no-callgrind] [REV ...]
#
# Builds this tree in Release (build/bench-print) and, for every REV given (a commit, e.g. main
# or HEAD~3), that commit's tree exported with git archive (build/bench-print-COMMIT-src, built in
# build/bench-print-COMMIT), then prints one table per build. Each job runs against a store of its own; one run before the measured
# ones installs the plates.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=11
callgrind=1
revs=()
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) revs+=("$1"); shift ;;
  esac
done

if ((callgrind)) && ! command -v valgrind >/dev/null; then
  echo "valgrind is missing (scripts/setup.sh installs it): no instruction counts" >&2
  callgrind=0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

build() {  # build SOURCE DIR
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVRA_TESTS=OFF \
    -DKELVRA_BENCH=ON >/dev/null
  cmake --build "$2" -j"$jobs" --target kelvra kelvrarender kelvraprops \
    kelvra_bench_make_print_inputs >/dev/null
  # Modules the kelvra command loads on demand (present from the build that brought them).
  cmake --build "$2" -j"$jobs" >/dev/null
}

# Wall milliseconds and peak resident megabytes of every run, then their medians. The peak is
# GNU time's (%M): a child forked from python would count python's own memory before its exec.
measure() {  # measure RUNS CMD...
  python3 - "$work/peak" "$@" <<'EOF'
import statistics, subprocess, sys, time
peakFile, runs, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
walls, peaks = [], []
for _ in range(runs):
    start = time.perf_counter()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peakFile] + cmd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    walls.append((time.perf_counter() - start) * 1000)
    if status != 0:
        sys.exit("failed: " + " ".join(cmd))
    with open(peakFile) as f:
        peaks.append(int(f.read().split()[-1]) / 1024)
print("%8.1f %8.1f %8.1f %8.1f" % (statistics.median(walls), min(walls), max(walls),
                                   statistics.median(peaks)))
EOF
}

instructions() {  # instructions CMD...
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

report() {  # report BUILD LABEL
  local bin=$1/bin out=$work/out
  mkdir -p "$out"
  "$bin/kelvra_bench_make_print_inputs" "$work" 2>/dev/null || \
    [[ -f $work/photo.png ]] || { echo "cannot make the documents" >&2; exit 1; }
  export KELVRA_STORE=$out/spooler.db
  rm -f "$KELVRA_STORE"*
  local -a lines
  mapfile -t lines <"$root/assets/label/label.txt"
  local -a help=("$bin/kelvra" --help)
  local -a label=("$bin/kelvra" print "$root/assets/label/logo.png"
    --plate "Plate(40mmX150mm)" --landscape --color
    --text "${lines[0]}" --size 40 --text-color blue --at 44,4
    --text "${lines[1]}" --size 20 --text-color black
    --text "${lines[2]}" --size 12 --text-color black
    -o "$out/label.prn" --preview "$out/label.png")
  local -a png=("$bin/kelvra" print "$work/photo.png" --plate 80x500 --color -o "$out/png.prn")
  local -a jpeg=("$bin/kelvra" print "$work/photo.jpg" --plate 80x500 --color -o "$out/jpeg.prn")
  local -a pdf=("$bin/kelvra" print "$work/label.pdf" --plate 40x150 --color -o "$out/pdf.prn")
  "${label[@]}" >/dev/null 2>&1  # installs the plates
  echo "== $2 ($runs runs each; wall ms median, min, max; peak MB median; instructions)"
  printf '%-12s %8s %8s %8s %8s %15s\n' job median min max peakMB instructions
  local name
  for name in help label png jpeg pdf; do
    local -n cmd=$name
    local m i=-
    m=$(measure "$runs" "${cmd[@]}")
    ((callgrind)) && i=$(instructions "${cmd[@]}")
    printf '%-12s %s %15s\n' "$name" "$m" "$i"
  done
}

build "$root" "$root/build/bench-print"
report "$root/build/bench-print" "this tree"
for rev in "${revs[@]}"; do
  # The commit's tree, exported once beside its build so that the build can be taken up again.
  commit=$(git -C "$root" rev-parse "$rev^{commit}")
  dir=$root/build/bench-print-${commit:0:12}
  src=$dir-src
  if [[ $(cat "$src/.commit" 2>/dev/null) != "$commit" ]]; then
    rm -rf "$src" "$dir"
    mkdir -p "$src"
    git -C "$root" archive "$commit" | tar -x -C "$src"
    # The input generator of this tree, for a commit that does not have it.
    mkdir -p "$src/bench"
    cp -n "$root/bench/make_print_inputs.cpp" "$root/bench/print.cmake" "$src/bench/" 2>/dev/null || true
    grep -q 'documents print' "$src/bench/CMakeLists.txt" ||
      sed -i 's/foreach(part \(.*\))/foreach(part \1 print)/' "$src/bench/CMakeLists.txt"
    echo "$commit" >"$src/.commit"
  fi
  build "$src" "$dir"
  report "$dir" "$rev (${commit:0:7})"
done

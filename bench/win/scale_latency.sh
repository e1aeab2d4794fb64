#!/usr/bin/env bash
# Start-up, panel show, exit with pack and memory of the real program under
# Wine at several table sizes (see startup_latency.cpp for what is measured).
# Runs are interleaved over the sizes, so that the machine's load falls alike
# on each; the figures are the medians of the runs, and the ratios are taken
# against the first size.
#   bench/win/scale_latency.sh [BUILD_DIR] [RUNS] [SIZES...]
#   (default build/win32, 3 runs, sizes 100 10000 50000 100000)
# FOLDER_ROWS=N makes folders of N rows (default 100); FOLDER_ROWS=fill gives
# every table at least 50 top-level folders, so that the panel shows as many
# rows at 100 rows as at 50,000 (see bookmark_rows.py).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
runs=${2:-3}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 10000 50000 100000)
tavdbf=${TAVDBF:-$root/build/native-release/src/cli/tavdbf}
. "$root/tests/e2e/e2e_lib.sh"

for n in $(seq 191 240); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export WINEPREFIX="$build/wineprefix-bench"
work="$build/bench-scale"
cleanup() {
  e2e_stop
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
}
e2e_start "$build"
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/.tav-desktop" ]; then
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f >/dev/null 2>&1
  touch "$WINEPREFIX/.tav-desktop"
fi

rm -rf "$work"
mkdir -p "$work"
for rows in "${sizes[@]}"; do
  cp -r "$build/dist" "$work/p$rows"
  "$root/bench/win/bookmark_rows.py" "$rows" "$work/rows.csv" "${FOLDER_ROWS:-100}"
  "$tavdbf" import "$work/p$rows/Data/Data.dbf" "$work/rows.csv" >/dev/null
  cp "$work/p$rows/Data/Data.dbf" "$work/Data$rows.dbf"
done
rm -f "$work/rows.csv"

declare -A results
for run in $(seq 1 "$runs"); do
  for rows in "${sizes[@]}"; do
    prog="$work/p$rows"
    cp "$work/Data$rows.dbf" "$prog/Data/Data.dbf"
    line=$(wine "$build/bench/startup_latency.exe" --program "$(winepath -w "$prog/tavln.exe")" \
      --table "$(winepath -w "$prog/Data/Data.dbf")" | tr -d '\r')
    echo "run $run, $rows rows: $line (load $(cut -d' ' -f1 /proc/loadavg))"
    results[$rows]+="$line"$'\n'
  done
done

# Medians per size and the ratios against the first size.
base=
for rows in "${sizes[@]}"; do
  printf '%s' "${results[$rows]}" | python3 -c '
import re, statistics, sys
rows, base = sys.argv[1], sys.argv[2]
keys = ["start", "panel", "exit", "copy", "working set"]
vals = {k: [] for k in keys}
for line in sys.stdin:
    for k in keys:
        m = re.search(k + r" ([0-9.]+)", line)
        if m: vals[k].append(float(m.group(1)))
start, panel, leave, copy, mem = (statistics.median(vals[k]) if vals[k] else 0 for k in keys)
out = f"{rows:>7} rows: start {start:8.1f} ms  panel {panel:6.1f} ms  " \
      f"exit {leave:7.1f} ms (copy {copy:6.1f} ms)  working set {mem:6.1f} MB"
if base:
    b = {k: float(v) for k, v in (x.split("=") for x in base.split(","))}
    bs, bp = b["start"], b["panel"]
    out += f"   x{start / bs:.2f} start, x{panel / bp:.2f} panel"
print(out)
print("BASE start=%f,panel=%f" % (start, panel), file=sys.stderr)
' "$rows" "$base" 2>"$work/base.txt"
  [ -n "$base" ] || base=$(sed -n 's/^BASE //p' "$work/base.txt")
done

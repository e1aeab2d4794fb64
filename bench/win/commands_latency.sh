#!/usr/bin/env bash
# The panel's and the add dialog's commands on the real program under Wine at
# several table sizes (capture, its Save, the properties' Save and the delete
# of one bookmark; see capture_latency.cpp), with a page view of 1004 x 600.
# Rounds are interleaved over the sizes, so that the machine's load falls
# alike on each; each round starts the program on a fresh copy of the table.
#   bench/win/commands_latency.sh [BUILD_DIR] [ROUNDS] [RUNS] [SIZES...]
#   (default build/win32, 2 rounds of 5 runs, sizes 100 50000)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
rounds=${2:-2}
runs=${3:-5}
shift $(($# < 3 ? $# : 3))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 50000)
tavdbf=${TAVDBF:-$root/build/native-release/src/cli/tavdbf}
. "$root/tests/e2e/e2e_lib.sh"

for n in $(seq 141 190); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$n"
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export WINEPREFIX="$build/wineprefix-bench"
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

work="$build/bench-commands"
rm -rf "$work"
mkdir -p "$work"
for rows in "${sizes[@]}"; do
  "$root/bench/win/bookmark_rows.py" "$rows" "$work/rows.csv"
  cp -r "$build/dist" "$work/p$rows"
  "$tavdbf" import "$work/p$rows/Data/Data.dbf" "$work/rows.csv" >/dev/null
  # The table with its production index: the exit's pack rebuilds the index
  # for the rows of its round, so both are put back together.
  cp -r "$work/p$rows/Data" "$work/Data$rows"
done
rm -f "$work/rows.csv"

e2e_run_bg browser "$build/tools/standin_browser.exe" --width 1004 --height 600 \
  --left 20 --top 100 --title "Latency page"
e2e_wait_window IEFrame 60 >/dev/null
for round in $(seq 1 "$rounds"); do
  for rows in "${sizes[@]}"; do
    prog="$work/p$rows"
    rm -rf "$prog/Data"
    cp -r "$work/Data$rows" "$prog/Data"
    e2e_run_bg tavln "$prog/tavln.exe"
    wine "$build/tools/wait_window.exe" --class TfrmProp --timeout 300 >/dev/null
    echo "round $round, $rows rows (load $(cut -d' ' -f1 /proc/loadavg)):"
    wine "$build/bench/capture_latency.exe" --commands --runs "$runs" \
      --table "$(winepath -w "$prog/Data/Data.dbf")" | tr -d '\r' | sed 1d
    wine "$build/tools/wait_window.exe" --class Tglfrm --timeout 5 --close >/dev/null
    for _ in $(seq 1 600); do kill -0 "$e2e_pid_tavln" 2>/dev/null || break; sleep 0.5; done
  done
done

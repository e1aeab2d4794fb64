#!/usr/bin/env bash
# Times the two user-visible steps of adding a bookmark on the real program
# under Wine, with 10,000 rows in the table, at page views of 1004 x 600 and
# 1920 x 1080 (see capture_latency.cpp for what is measured and the baselines).
#   bench/win/capture_latency.sh [BUILD_DIR] [RUNS]   (default build/win32, 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
runs=${2:-7}
tavdbf="$root/build/native-release/src/cli/tavdbf"
. "$root/tests/e2e/e2e_lib.sh"

# A screen and a virtual desktop large enough for a 1920 x 1080 page view.
for n in $(seq 141 190); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 2400x1500x24 -nolisten tcp >/dev/null 2>&1 &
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
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 2300x1400 /f >/dev/null 2>&1
  touch "$WINEPREFIX/.tav-desktop"
fi

prog="$build/bench-capture"
rm -rf "$prog"
cp -r "$build/dist" "$prog"
# 10,000 rows: 100 folders of 99 bookmarks each.
python3 - "$prog/rows.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("NG,NAME,NP,URL,IMG\n")
    ng = 0
    for folder in range(100):
        ng += 1
        parent = ng
        f.write(f"{parent},FOLDER {folder:03d},,,\n")
        for b in range(99):
            ng += 1
            f.write(f"{ng},Bookmark {folder:03d}-{b:02d},{parent},http://example.org/{ng}.html,{ng}.jpg\n")
PY
"$tavdbf" import "$prog/Data/Data.dbf" "$prog/rows.csv" >/dev/null
rm -f "$prog/rows.csv"

e2e_run_bg tavln "$prog/tavln.exe"
wine "$build/tools/wait_window.exe" --class TfrmProp --timeout 120 >/dev/null
for size in 1004x600 1920x1080; do
  e2e_run_bg browser "$build/tools/standin_browser.exe" --width "${size%x*}" --height "${size#*x}" \
    --left 0 --top 0 --title "Latency page"
  e2e_wait_window IEFrame 30 >/dev/null
  wine "$build/bench/capture_latency.exe" --table "$(winepath -w "$prog/Data/Data.dbf")" \
    --runs "$runs" | tr -d '\r'
  e2e_close_window IEFrame
  wine "$build/tools/wait_window.exe" --class IEFrame --hidden --timeout 20 >/dev/null
done

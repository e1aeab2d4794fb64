#!/usr/bin/env bash
# Shows the stand-in browser under Wine with a page of the given size and saves
# a screenshot to BUILD_DIR/screenshots/standin_browser.png; a demo of the
# harness and of the browser the capture reads from.
#   tests/e2e/screenshot_standin_browser.sh [BUILD_DIR] [URL] [TITLE] [WIDTH] [HEIGHT]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win32}
url=${2:-http://www.example.org/index.html}
title=${3:-Example page}
width=${4:-1004}
height=${5:-600}
. "$root/tests/e2e/e2e_lib.sh"
e2e_start "$build"

out="$e2e_build/screenshots/standin_browser.png"
rm -f "$out"
e2e_run_bg browser "$e2e_build/tools/standin_browser.exe" --url "$url" --title "$title" \
  --width "$width" --height "$height" --left 0 --top 0
read -r _ x y w h < <(e2e_wait_window IEFrame 30)
# The page paints right after the window shows; give it a moment.
sleep 1
e2e_screenshot "$out" "${w}x${h}+${x}+${y}"
e2e_close_window IEFrame
e2e_wait_programs 10
echo "screenshot: $out (${w}x${h})"

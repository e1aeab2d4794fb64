#!/usr/bin/env bash
# Shows the sample form (every control of the form layer) under Wine and
# saves a screenshot of it to BUILD_DIR/screenshots/sample_form.png.
#   tests/e2e/screenshot_sample_form.sh [BUILD_DIR]   (default build/win32)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/win32}
. "$root/tests/e2e/e2e_lib.sh"
e2e_start "$build"

ready="$e2e_build/screenshots/sample_form.ready"
out="$e2e_build/screenshots/sample_form.png"
mkdir -p "$e2e_build/screenshots"
rm -f "$ready" "$out"
e2e_run_bg sample "$e2e_build/tools/sample_form.exe" --ready-file "$(winepath -w "$ready")"
read -r _ x y w h < <(e2e_wait_window TSampleForm 30)
e2e_wait_file "$ready" 30
e2e_screenshot "$out" "${w}x${h}+${x}+${y}"
e2e_close_window TSampleForm
e2e_wait_programs 10
echo "screenshot: $out (${w}x${h})"
